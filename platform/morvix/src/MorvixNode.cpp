/*
 * Lets one process exchange framed messages with other processes of the same user over Unix
 * sockets, finding them through entry files in a shared folder. Start opens the socket, publishes
 * the entry and launches the threads. Incoming frames go from AcceptLoop to a ReadLoop per
 * connection, then through the bounded queue_ to DeliverLoop and the owner's callback. Outgoing
 * ones go from Send through SendTo over a kept connection per destination. RefreshLoop and Rescan
 * keep endpoints_ in step with the folder. mu_ guards the queue, list and reader state, outMu_ the
 * connection map; Stop undoes Start in a fixed order.
 */
#include "MorvixNode.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

namespace varen {
namespace morvix {
namespace detail {

namespace {

// Readers stop reading while this much waits for delivery, so a slow listener cannot make a
// fast sender exhaust memory.
constexpr size_t kQueueCapBytes = 64u * 1024u * 1024u;

// Entries and sockets of live nodes, removed at exit so peers see this process leave at once.
struct ExitRegistry {
  std::mutex mu;
  std::map<std::string, std::pair<std::string, pid_t>> nodes;  // id -> (dir, owning pid)
};

ExitRegistry& Registry() {
  static ExitRegistry* r = new ExitRegistry;  // never destroyed: used at exit
  return *r;
}

// Only files are removed here; threads and sockets are left to the ending process. A node that
// went through Stop has already left the map.
void RemoveAtExit() {
  ExitRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const auto& n : r.nodes) {
    // A forked child that exits must not take its parent's endpoint away.
    if (n.second.second != getpid()) continue;
    unlink(EntryPath(n.second.first, n.first).c_str());
    unlink(SocketPath(n.second.first, n.first).c_str());
  }
}

void RegisterForExit(const std::string& dir, const std::string& id) {
  static std::once_flag once;
  // One handler serves all nodes of the process, however many are started, because it walks the
  // whole map.
  std::call_once(once, [] { atexit(RemoveAtExit); });
  ExitRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.nodes[id] = std::make_pair(dir, getpid());
}

void UnregisterForExit(const std::string& id) {
  ExitRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.nodes.erase(id);
}

// Setting the descriptor to -1 makes a second call harmless. Stop and the destructor both close
// listenFd_, and without the reset the second close could hit a number that has since been reused.
void CloseFd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

// 1 all read, 0 end of stream before the first byte, -1 error or end inside the block.
int ReadFull(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  size_t done = 0;
  // For a size of 8, reads of 5 and 3 bytes give 1, 5 bytes and then end of stream give -1, and
  // end of stream at once gives 0. A size of 0 gives 1 without reading, so a frame with an empty
  // body passes.
  while (done < size) {
    ssize_t n = recv(fd, p + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return done == 0 && n == 0 ? 0 : -1;
    done += static_cast<size_t>(n);
  }
  return 1;
}

// Needs a non-blocking descriptor: the loop ends when read reports that nothing is left, and would
// hang on a blocking one. The bytes are thrown away, inotify events included, because Rescan reads
// the folder afresh and needs no details.
void Drain(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// Non-blocking at both ends, so Drain can empty the pipe and a writer does not stall when it is
// full.
bool MakePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0; }

}  // namespace

NodeKnobs& Knobs() {
  // The environment is consulted once, on the first call. Later changes have to go through the
  // atomics.
  static NodeKnobs* k = [] {
    NodeKnobs* n = new NodeKnobs;  // never destroyed: node threads may read it at exit
    n->sweepMillis = EnvMillis("MORVIX_SWEEP_MS", 2000, 1, 3600 * 1000);
    n->sendTimeoutMillis = EnvMillis("MORVIX_SEND_TIMEOUT_MS", 10000, 1, 3600 * 1000);
    n->refreshDelayMillis = 0;
    n->failingReaderStarts = 0;
    return n;
  }();
  return *k;
}

// Runs when the last holder lets go. If Rescan drops the slot during a send, the sender's own
// reference keeps the descriptor open until that send ends.
Node::OutConn::~OutConn() { CloseFd(&fd); }

std::shared_ptr<Node> Node::Start(const std::string& appId, const std::string& appVersion,
                                  DeliverFn deliver, ChangedFn changed, std::string* error) {
  // The constructor is private, which rules out make_shared. From here on a plain return of
  // nullptr is enough to close descriptors, since it destroys the node and the destructor closes
  // whatever was opened.
  std::shared_ptr<Node> node(new Node);
  Node& n = *node;
  if (!OpenRendezvous(&n.dir_, error)) return nullptr;
  n.deliver_ = std::move(deliver);
  n.changed_ = std::move(changed);
  n.self_.id = NewEndpointId();
  n.self_.appId = appId;
  n.self_.appVersion = appVersion;
  n.self_.pid = getpid();
  if (!MakePipe(n.stopPipe_) || !MakePipe(n.wakePipe_)) {
    *error = std::string("cannot create pipes: ") + strerror(errno);
    return nullptr;
  }

  const std::string path = SocketPath(n.dir_, n.self_.id);
  n.listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (n.listenFd_ < 0) {
    *error = std::string("cannot create socket: ") + strerror(errno);
    return nullptr;
  }
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);  // length checked by OpenRendezvous
  // bind fails when the path already exists, so a leftover file has to go first.
  unlink(path.c_str());
  if (bind(n.listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "cannot bind " + path + ": " + strerror(errno);
    return nullptr;
  }
  // The folder is private already; the socket itself is made owner-only as well.
  chmod(path.c_str(), 0600);
  if (listen(n.listenFd_, 128) != 0) {
    *error = "cannot listen on " + path + ": " + strerror(errno);
    unlink(path.c_str());
    return nullptr;
  }

  n.inotifyFd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (n.inotifyFd_ >= 0) {
    const std::string edir = n.dir_ + "/e";
    if (inotify_add_watch(n.inotifyFd_, edir.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE) <
        0) {
      // Without a watch the node still works: inotifyFd_ stays -1, RefreshLoop leaves it out of
      // its poll, and changes are noticed at the next sweep or requested refresh.
      CloseFd(&n.inotifyFd_);
    }
  }
  if (n.inotifyFd_ < 0) {
    MORVIX_WARNING("no inotify on the rendezvous folder (%s); relying on the sweep",
                   strerror(errno));
  }

  // The socket listens before the entry appears, so whoever sees the entry can connect.
  RegisterForExit(n.dir_, n.self_.id);
  if (!WriteEntry(n.dir_, n.self_, error)) {
    // Undoes the two steps already taken, the exit registration and the socket file. The
    // destructor closes descriptors but would not remove the file after a failed start.
    UnregisterForExit(n.self_.id);
    unlink(path.c_str());
    return nullptr;
  }
  {
    // No thread runs yet, so endpoints_ is filled without mu_, and the owner gets no changed
    // callback for this first list. The node's own entry is left out, which is why a broadcast
    // does not come back to its sender.
    std::vector<Entry> all = ScanEntries(n.dir_);
    all.erase(std::remove_if(all.begin(), all.end(),
                             [&](const Entry& e) { return e.id == n.self_.id; }),
              all.end());
    n.endpoints_ = std::move(all);
  }

  // Threads start last because they use the fields set above. They hold a plain pointer, not a
  // share of the node, so the last shared_ptr must not be released on one of them: the destructor
  // would then try to join the thread it runs on.
  n.acceptor_ = std::thread(&Node::AcceptLoop, &n);
  n.deliverer_ = std::thread(&Node::DeliverLoop, &n);
  n.refresher_ = std::thread(&Node::RefreshLoop, &n);
  n.delivererId_ = n.deliverer_.get_id();
  n.refresherId_ = n.refresher_.get_id();
  MORVIX_INFO("node %s (%s %s) started in %s", n.self_.id.c_str(), appId.c_str(),
              appVersion.c_str(), n.dir_.c_str());
  return node;
}

Node::~Node() {
  Stop();
  // Parts of a failed start.
  CloseFd(&listenFd_);
  CloseFd(&stopPipe_[0]);
  CloseFd(&stopPipe_[1]);
  CloseFd(&wakePipe_[0]);
  CloseFd(&wakePipe_[1]);
  CloseFd(&inotifyFd_);
}

void Node::Stop() {
  // A second caller waits here until the first has finished, so the node is fully stopped whenever
  // Stop returns. An acceptor that is not joinable means that Start failed before launching
  // threads, and the destructor does the cleaning up.
  std::lock_guard<std::mutex> stopLock(stopMu_);
  if (stopped_ || !acceptor_.joinable()) {
    stopped_ = true;
    return;
  }
  stopped_ = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that a thread which has just tested its wait condition cannot miss the
    // notifications below.
    stopping_ = true;
  }
  // Peers see the entry go before anything else, so they stop sending here. Once stopping_
  // is set the refresher no longer publishes it again.
  RemoveEntry(dir_, self_.id);
  queueCv_.notify_all();
  spaceCv_.notify_all();
  stopCv_.notify_all();
  // A single byte ends both AcceptLoop and RefreshLoop: it is not read out, so each poll keeps
  // reporting the pipe as readable.
  ssize_t ignored = write(stopPipe_[1], "x", 1);
  (void)ignored;

  // The acceptor goes first, because afterwards nobody adds to readers_ or connFds_ and the swap
  // below catches every remaining reader.
  acceptor_.join();
  std::map<uint64_t, std::thread> readers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Wakes readers blocked in recv. ReadLoop closes its descriptor under the same lock after
    // taking it out of the set, so the numbers here still belong to live connections.
    for (int fd : connFds_) shutdown(fd, SHUT_RDWR);
    readers.swap(readers_);
  }
  // Joined without mu_, since each reader needs that lock for its final cleanup.
  for (auto& r : readers) r.second.join();
  deliverer_.join();
  refresher_.join();

  CloseFd(&listenFd_);
  unlink(SocketPath(dir_, self_.id).c_str());
  UnregisterForExit(self_.id);
  std::map<std::string, std::shared_ptr<OutConn>> conns;
  {
    std::lock_guard<std::mutex> lock(outMu_);
    conns.swap(outConns_);
  }
  for (auto& c : conns) {
    // Waits for a send in progress on this connection, so its descriptor is not closed in the
    // middle of a write.
    std::lock_guard<std::mutex> lock(c.second->mu);
    CloseFd(&c.second->fd);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Messages still waiting are dropped, not delivered.
    queue_.clear();
    queuedBytes_ = 0;
  }
  MORVIX_INFO("node %s stopped", self_.id.c_str());
}

// Covers the two threads that run the owner's callbacks, where a call to Stop would join the
// calling thread itself. The acceptor and the readers run no owner code.
bool Node::IsNodeThread() const {
  std::thread::id me = std::this_thread::get_id();
  return me == delivererId_ || me == refresherId_;
}

std::vector<Entry> Node::EndPoints() const {
  std::lock_guard<std::mutex> lock(mu_);
  return endpoints_;
}

void Node::RequestRefresh() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before the wake byte is written, so a refresher woken by the byte finds the request.
    // A failed write on a full pipe does no harm, as the bytes already there wake it. Several
    // requests may share one rescan: if the counter goes from 3 to 5 before the refresher looks,
    // one pass settles both.
    ++refreshRequested_;
  }
  ssize_t ignored = write(wakePipe_[1], "r", 1);
  (void)ignored;
}

bool Node::IsRefreshing() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refreshRequested_ != refreshDone_;
}

Node::SendResult Node::Send(WireMessage message) {
  if (message.type.empty()) return kInvalid;
  if (message.sourceId.empty()) {
    message.sourceId = self_.id;
    message.sourceAppId = self_.appId;
    message.sourceVersion = self_.appVersion;
  }
  std::vector<std::string> targets;
  const bool broadcast = message.destinationId.empty();
  if (broadcast) {
    std::lock_guard<std::mutex> lock(mu_);
    // Ids are copied so that mu_ is free during the writes, which can block for the send timeout.
    for (const Entry& e : endpoints_) targets.push_back(e.id);
  } else {
    if (!IsValidEndpointId(message.destinationId)) return kNotFound;
    targets.push_back(message.destinationId);
  }
  std::string frame;
  // Encoded once for all targets, and before any are tried, so an oversized message is reported
  // even when the list is empty. A broadcast to an empty list otherwise yields kSent.
  if (!EncodeFrame(message, &frame)) return kTooLarge;
  SendResult result = kSent;
  for (const std::string& id : targets) {
    SendResult r = SendTo(id, frame);
    if (!broadcast) return r;
    // A peer that left since the last scan is no failure of a broadcast.
    if (r == kFailed) result = kFailed;
  }
  return result;
}

Node::SendResult Node::SendBytes(const std::string& endpointId, const std::string& bytes) {
  if (!IsValidEndpointId(endpointId)) return kNotFound;
  // Uses a connection of its own and closes it afterwards, so raw bytes cannot disturb the framing
  // on the kept connection to the same endpoint.
  int fd = -1;
  SendResult r = Connect(endpointId, &fd);
  if (r != kSent) return r;
  bool ok = WriteAll(fd, bytes);
  close(fd);
  return ok ? kSent : kFailed;
}

Node::SendResult Node::SendTo(const std::string& endpointId, const std::string& frame) {
  std::shared_ptr<OutConn> conn;
  {
    std::lock_guard<std::mutex> lock(outMu_);
    // outMu_ covers the lookup alone; connecting and writing happen under the connection's own
    // lock. A slow destination therefore holds up its own senders, not those of other endpoints.
    std::shared_ptr<OutConn>& slot = outConns_[endpointId];
    if (!slot) slot = std::make_shared<OutConn>();
    conn = slot;
  }
  // One connection per destination, used by one sender at a time, keeps frames whole and in
  // the order they were sent.
  std::lock_guard<std::mutex> lock(conn->mu);
  // With a kept descriptor that fails, the first pass closes it and the second connects anew. With
  // none, the first pass is already fresh and its failure is final.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool fresh = false;
    if (conn->fd < 0) {
      SendResult r = Connect(endpointId, &conn->fd);
      if (r != kSent) return r;
      fresh = true;
    }
    if (WriteAll(conn->fd, frame)) return kSent;
    // Saved first, because close may overwrite errno before the warning is written.
    int err = errno;
    CloseFd(&conn->fd);
    // A kept connection may have been closed by the peer since; one fresh try. A frame cut off
    // by a failed write is dropped by the receiver, so the retry cannot duplicate it.
    if (fresh) {
      MORVIX_WARNING("sending to %s failed: %s", endpointId.c_str(), strerror(err));
      return kFailed;
    }
  }
  return kFailed;
}

Node::SendResult Node::Connect(const std::string& endpointId, int* fd) {
  const std::string path = SocketPath(dir_, endpointId);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    MORVIX_ERROR("cannot create socket: %s", strerror(errno));
    return kFailed;
  }
  int ms = Knobs().sendTimeoutMillis.load();
  timeval tv;
  // Splits milliseconds into the two fields: 1500 becomes 1 s and 500000 µs. Being set before
  // connect, the limit also covers waiting for room in the peer's backlog.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof addr.sun_path) {
    close(s);
    return kNotFound;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(s);
    // A missing socket file or one that nobody listens on means the endpoint has left. Send
    // ignores that in a broadcast, while other errors count as failures.
    if (err == ENOENT || err == ECONNREFUSED) return kNotFound;
    MORVIX_WARNING("cannot connect to %s: %s", endpointId.c_str(), strerror(err));
    return kFailed;
  }
  *fd = s;
  return kSent;
}

void Node::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int pr = poll(fds, 2, -1);
    if (pr < 0) {
      if (errno == EINTR) continue;
      MORVIX_ERROR("poll failed: %s", strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        MORVIX_ERROR("cannot accept: %s", strerror(errno));
        // The waiting connection keeps the listening socket readable, so without this pause the
        // loop would spin until resources are freed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
      MORVIX_WARNING("refused a connection of another user (uid %u)",
                     static_cast<unsigned>(cred.uid));
      close(fd);
      continue;
    }
    // Has to come before mu_ is taken, since it locks mu_ itself. Finished reader threads are thus
    // joined when the next connection arrives, or in Stop.
    ReapFinishedReaders();
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      close(fd);
      return;
    }
    const uint64_t id = nextConnId_++;
    try {
      connFds_.insert(fd);
      // mu_ is held until the thread is stored. A reader that ends at once must wait for the lock
      // before reporting its id, so readers_ already has its thread by then.
      readers_[id] = StartReader(id, fd, cred.pid);
    } catch (const std::exception& e) {
      // A connection nobody reads cannot be served; the node goes on accepting the next ones.
      readers_.erase(id);
      connFds_.erase(fd);
      close(fd);
      MORVIX_ERROR("refused a connection from pid %d: cannot start its reader (%s)",
                   static_cast<int>(cred.pid), e.what());
    }
  }
}

std::thread Node::StartReader(uint64_t connId, int fd, pid_t peerPid) {
  int failing = Knobs().failingReaderStarts.load();
  // A failed exchange reloads the current count into failing, so concurrent callers each use up
  // one. With a count of 2, the next two starts throw and the third creates a thread.
  while (failing > 0 && !Knobs().failingReaderStarts.compare_exchange_weak(failing, failing - 1)) {
  }
  if (failing > 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread start refused by the test kit");
  }
  return std::thread(&Node::ReadLoop, this, connId, fd, peerPid);
}

void Node::ReapFinishedReaders() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (uint64_t id : finishedReaders_) {
      auto it = readers_.find(id);
      if (it == readers_.end()) continue;
      done.push_back(std::move(it->second));
      readers_.erase(it);
    }
    finishedReaders_.clear();
  }
  // Joined after mu_ is released: a reader puts its id in the list while still holding the lock
  // and may not have returned yet.
  for (std::thread& t : done) t.join();
}

void Node::ReadLoop(uint64_t connId, int fd, pid_t peerPid) {
  // The last source this connection proved, so an entry file is read once per sender.
  std::string provenKey;
  bool provenOk = false;
  std::string body;
  for (;;) {
    unsigned char header[kFrameHeaderSize];
    int r = ReadFull(fd, header, sizeof header);
    if (r == 0) break;
    if (r < 0) {
      MORVIX_WARNING("connection from pid %d ended inside a frame header",
                     static_cast<int>(peerPid));
      break;
    }
    uint32_t bodySize = 0;
    if (!DecodeHeader(header, &bodySize)) {
      MORVIX_WARNING("refused a frame from pid %d: bad header or length; closing the connection",
                     static_cast<int>(peerPid));
      // After a bad header the start of the next frame is unknown, so the connection ends instead
      // of skipping ahead.
      break;
    }
    body.resize(bodySize);
    if (ReadFull(fd, &body[0], bodySize) != 1) {
      MORVIX_WARNING("connection from pid %d ended inside a frame", static_cast<int>(peerPid));
      break;
    }
    WireMessage m;
    if (!DecodeBody(body, &m)) {
      MORVIX_WARNING("refused a malformed frame from pid %d; closing the connection",
                     static_cast<int>(peerPid));
      break;
    }
    if (!m.sourceId.empty()) {
      std::string key = m.sourceId + '\n' + m.sourceAppId + '\n' + m.sourceVersion;
      if (key != provenKey) {
        Entry e;
        // The claim holds when the entry for that id names the process id the kernel reported for
        // this connection, with the same app id and version. A failed check is remembered too, so
        // repeated claims do not reread the file.
        provenOk = ReadEntry(dir_, m.sourceId, &e) && e.pid == peerPid &&
                   e.appId == m.sourceAppId && e.appVersion == m.sourceVersion;
        provenKey = key;
      }
      if (!provenOk) {
        MORVIX_WARNING("source %s (%s) claimed by pid %d is not its own; delivered as unknown",
                       m.sourceId.c_str(), m.sourceAppId.c_str(), static_cast<int>(peerPid));
      }
    }
    if (m.sourceId.empty() || !provenOk) {
      m.sourceId.clear();
      m.sourceAppId.clear();
      m.sourceVersion.clear();
    }
    if (!m.destinationId.empty() && m.destinationId != self_.id) {
      MORVIX_WARNING("dropped a message for endpoint %s that reached %s",
                     m.destinationId.c_str(), self_.id.c_str());
      // The frame itself was well formed, so the stream is still in step and the connection stays
      // open.
      continue;
    }
    size_t size = m.type.size() + m.payload.size();
    std::unique_lock<std::mutex> lock(mu_);
    // The cap is tested before the new message is added, so the queue can pass it by one message:
    // at 63 MiB a 5 MiB message is still admitted, making 68, and the next waits until the total
    // is below 64. Blocking here leaves data in the socket, which in turn slows the sender.
    spaceCv_.wait(lock, [&] { return stopping_ || queue_.empty() || queuedBytes_ < kQueueCapBytes; });
    if (stopping_) break;
    queue_.push_back(std::move(m));
    queuedBytes_ += size;
    lock.unlock();
    queueCv_.notify_one();
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Removed from the set before closing, and both under mu_, so Stop cannot shut down a number
  // that the system has already given to something else.
  connFds_.erase(fd);
  close(fd);
  finishedReaders_.push_back(connId);
}

void Node::DeliverLoop() {
  for (;;) {
    WireMessage m;
    {
      std::unique_lock<std::mutex> lock(mu_);
      queueCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      m = std::move(queue_.front());
      queue_.pop_front();
      // Subtracts the same sum that ReadLoop added. The minimum keeps the unsigned counter from
      // wrapping below zero.
      queuedBytes_ -= std::min(queuedBytes_, m.type.size() + m.payload.size());
    }
    // Wakes all readers, as taking out one large message can make room for several.
    spaceCv_.notify_all();
    try {
      // Called without mu_, so the owner may use EndPoints or Send from inside. An exception
      // leaving the thread function would end the process, hence the catch blocks.
      deliver_(this, std::move(m));
    } catch (const std::exception& e) {
      MORVIX_ERROR("a listener threw: %s", e.what());
    } catch (...) {
      MORVIX_ERROR("a listener threw an unknown exception");
    }
  }
}

void Node::RefreshLoop() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point nextSweep = Clock::now() + std::chrono::milliseconds(Knobs().sweepMillis.load());
  for (;;) {
    long long waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(nextSweep - Clock::now()).count();
    if (waitMs < 0) waitMs = 0;
    pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {wakePipe_[0], POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
    int pr = poll(fds, inotifyFd_ >= 0 ? 3 : 2, static_cast<int>(std::min(waitMs, 3600000LL)));
    if (pr < 0 && errno != EINTR) {
      MORVIX_ERROR("poll failed: %s", strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fds[0].revents != 0) return;
    // Emptied before the counters and the folder are read. A request or event that arrives later
    // leaves new data behind, and the next poll returns at once.
    Drain(wakePipe_[0]);
    if (inotifyFd_ >= 0) Drain(inotifyFd_);
    uint64_t generation;
    bool requested;
    {
      std::lock_guard<std::mutex> lock(mu_);
      generation = refreshRequested_;
      requested = refreshRequested_ != refreshDone_;
    }
    bool due = Clock::now() >= nextSweep;
    // A wake-up without an open request, such as a folder event, still causes a rescan, but the
    // owner is told only if the list changed.
    bool notified = pr > 0 && !requested;
    if (!requested && !due && !notified) continue;
    int delay = Knobs().refreshDelayMillis.load();
    if (requested && delay > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      // Waits on stopCv_ instead of sleeping, so Stop can cut the delay short.
      if (stopCv_.wait_for(lock, std::chrono::milliseconds(delay), [&] { return stopping_; })) return;
    }
    try {
      Rescan(requested, generation);
    } catch (const std::exception& e) {
      MORVIX_ERROR("endpoint refresh failed: %s", e.what());
    } catch (...) {
      MORVIX_ERROR("endpoint refresh failed");
    }
    // Counted from the end of any rescan, so frequent requests or events push the periodic sweep
    // back.
    nextSweep = Clock::now() + std::chrono::milliseconds(Knobs().sweepMillis.load());
  }
}

void Node::Rescan(bool requested, uint64_t generation) {
  std::vector<Entry> all = ScanEntries(dir_);
  bool selfListed = false;
  std::vector<Entry> others;
  for (Entry& e : all) {
    if (e.id == self_.id) {
      selfListed = true;
    } else {
      others.push_back(std::move(e));
    }
  }
  if (!selfListed) {
    // Someone removed the entry of a live node; publish it again so peers can find us.
    std::lock_guard<std::mutex> lock(mu_);
    std::string error;
    // The write happens with mu_ held, so Stop cannot set stopping_ between the test and the
    // write. The entry is either published before Stop removes it or not at all.
    if (!stopping_ && !WriteEntry(dir_, self_, &error)) MORVIX_ERROR("%s", error.c_str());
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mu_);
    changed = others != endpoints_;
    if (changed) endpoints_ = others;
  }
  if (changed) {
    // Kept connections to endpoints that left are of no further use.
    std::lock_guard<std::mutex> lock(outMu_);
    for (auto it = outConns_.begin(); it != outConns_.end();) {
      bool listed = std::any_of(others.begin(), others.end(),
                                [&](const Entry& e) { return e.id == it->first; });
      // The node's own id is missing from others, so it needs the extra test to keep a connection
      // to itself.
      it = listed || it->first == self_.id ? std::next(it) : outConns_.erase(it);
    }
  }
  if (changed || requested) {
    try {
      // Runs with no lock held and after endpoints_ was replaced, so the owner can call back into
      // the node and sees the new list.
      changed_(this);
    } catch (...) {
      MORVIX_ERROR("an endpoint callback threw");
    }
  }
  if (requested) {
    std::lock_guard<std::mutex> lock(mu_);
    // Comes last so that IsRefreshing stays true until the owner was told. If this pass began at
    // generation 5 and request 6 came in meanwhile, refreshDone_ becomes 5 and the refresh still
    // counts as running until another pass.
    if (generation > refreshDone_) refreshDone_ = generation;
  }
}

}  // namespace detail
}  // namespace morvix
}  // namespace varen
