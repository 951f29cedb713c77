// Helpers of the simulator tests: the request texts the library sends, reading answers, and a
// fixture with a shared cloud, a machine and a peer node that plays the library.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include "SimMachine.h"
#include "morvix/MorvixMessage5.h"
#include "morvix/MorvixTestKit.h"

namespace sims_test {

namespace kit = varen::morvix::testkit;
using boost::property_tree::ptree;
using varen::morvix::api5::EndPoint;

// ---- The sync-engine requests, as the library writes them

const char kProlog[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?><message>";
const std::string T1 = std::string(kProlog) +
    "\t<userid>%s</userid>\t<job>%s</job>\t<requestid>%s</requestid>\t<type>%s</type>"
    "\t<cloudid>%s</cloudid></message>";
const std::string T2 = std::string(kProlog) +
    "\t<userid>%s</userid>\t<requestid>%s</requestid>\t<type>%s</type></message>";
const std::string T3 = std::string(kProlog) +
    "\t<userid>%s</userid>\t<name>%s</name>\t<email>%s</email>\t<accesstoken>%s</accesstoken>"
    "\t<zidprofile>%s</zidprofile>\t<requestid>%s</requestid>\t<type>%s</type></message>";
const std::string T4 = std::string(kProlog) +
    "\t<userid>%s</userid>\t<job>%s</job>\t<localpath>%s</localpath>\t<remotepath>%s</remotepath>"
    "   <renameonconflict>%s</renameonconflict>   <archiveondelete>%s</archiveondelete>"
    "\t<requestid>%s</requestid>\t<persistencepolicy>%s</persistencepolicy>\t<type>%s</type>"
    "\t<cloudid>%s</cloudid></message>";
const std::string T5 = std::string(kProlog) +
    "\t<filteruserid>%s</filteruserid>\t<filterjob>%s</filterjob>\t<requestid>%s</requestid>"
    "\t<observe type=\"sync.out.notify.job.fileevent\" event.stage=\"after\" "
    "event.path-prefix=\"%s\"/>\t<observe type=\"sync.out.notify.job.status\"/>"
    "\t<type>%s</type>\t<filtercloudid>%s</filtercloudid></message>";
const std::string T6 = std::string(kProlog) +
    "\t<requestid>%s</requestid>\t<observerid>%s</observerid>\t<type>%s</type></message>";
const std::string T7 = std::string(kProlog) +
    "\t<userid>%s</userid>\t<cloudid>%s</cloudid>\t<job>%s</job>\t<action>%s</action>"
    "\t<requestid>%s</requestid>   <type>%s</type></message>";
const std::string T8 = std::string(kProlog) +
    "\t<requestid>%s</requestid>\t<type>%s</type></message>";

const char kZeroCloud[] = "00000000-0000-0000-0000-000000000000";

inline std::string XmlText(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// The template with its "%s" filled in order.
inline std::string Fill(const std::string& tmpl, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl.compare(i, 2, "%s") == 0 && next < values.size()) {
      out += XmlText(values[next++]);
      ++i;
    } else {
      out += tmpl[i];
    }
  }
  return out;
}

// ---- Answers

struct Answer {
  std::string type;  // without the suite prefix
  std::string root;
  ptree body;        // the root element
  std::string payload;

  std::string Get(const std::string& name) const {
    auto it = body.find(name);
    return it == body.not_found() ? std::string() : it->second.data();
  }
  bool Has(const std::string& name) const { return body.find(name) != body.not_found(); }
  std::string Attr(const ptree& element, const std::string& name) const {
    auto attrs = element.find("<xmlattr>");
    if (attrs == element.not_found()) return "";
    auto it = attrs->second.find(name);
    return it == attrs->second.not_found() ? std::string() : it->second.data();
  }
  // The attributes of the children of a list element ("events", "product_list", ...).
  std::vector<std::map<std::string, std::string>> Items(const std::string& list,
                                                        const std::string& item) const {
    std::vector<std::map<std::string, std::string>> out;
    auto l = body.find(list);
    if (l == body.not_found()) return out;
    for (const auto& child : l->second) {
      if (child.first != item) continue;
      std::map<std::string, std::string> attrs;
      auto a = child.second.find("<xmlattr>");
      if (a != child.second.not_found()) {
        for (const auto& kv : a->second) attrs[kv.first] = kv.second.data();
      }
      out.push_back(attrs);
    }
    return out;
  }
};

inline Answer ToAnswer(const kit::Received& r) {
  Answer a;
  const std::string prefix = varen::morvix::api5::SuiteMessage::TYPE_PREFIX;
  a.type = r.type.compare(0, prefix.size(), prefix) == 0 ? r.type.substr(prefix.size()) : r.type;
  a.payload = r.payload;
  if (!r.payload.empty()) {
    std::istringstream in(r.payload);
    ptree doc;
    boost::property_tree::read_xml(in, doc);
    for (const auto& child : doc) {
      if (child.first == "<xmlcomment>") continue;
      a.root = child.first;
      a.body = child.second;
      break;
    }
  }
  return a;
}

// Waits for the next message of the type; messages of other types are set aside and kept.
class Inbox {
 public:
  explicit Inbox(kit::PeerNode& node) : node_(node) {}

  bool Next(const std::string& type, int timeoutMillis, Answer* out) {
    for (auto it = aside_.begin(); it != aside_.end(); ++it) {
      if (it->type == type) {
        *out = *it;
        aside_.erase(it);
        return true;
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      kit::Received r;
      if (!node_.WaitForMessage(static_cast<int>(left), &r)) return false;
      Answer a = ToAnswer(r);
      last_ = r;
      if (a.type == type) {
        *out = a;
        return true;
      }
      aside_.push_back(a);
    }
  }
  // How many messages of the type arrive within the time (all of it is waited).
  int Count(const std::string& type, int windowMillis) {
    int n = 0;
    Answer a;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMillis);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !Next(type, static_cast<int>(left), &a)) return n;
      ++n;
    }
  }
  const kit::Received& last() const { return last_; }

 private:
  kit::PeerNode& node_;
  std::vector<Answer> aside_;
  kit::Received last_;
};

// A machine with a shared cloud and a peer node that plays the library on it.
class SimFixture : public ::testing::Test {
 protected:
  void SetUpMachine(pelkor_test::SimMachine::Options options = {}) {
    machine_.reset(new pelkor_test::SimMachine(cloud_.path() + "/cloud", options));
    scope_ = machine_->Enter();
    lib_.reset(new kit::PeerNode("PELK", "1.0"));
    ASSERT_TRUE(lib_->Started()) << lib_->Error();
    inbox_.reset(new Inbox(*lib_));
  }

  EndPoint WaitFor(const std::string& appId) {
    EndPoint e;
    EXPECT_TRUE(lib_->WaitForEndPoint(appId, 10000, &e)) << appId << " not listed";
    return e;
  }

  // Sends a request and waits for the answer of the type.
  Answer Ask(const EndPoint& to, const std::string& type, const std::string& payload,
             const std::string& answerType) {
    EXPECT_EQ(lib_->Send(to, type, payload), varen::morvix::api5::MORVIX_MESSAGE_SUCCESS);
    Answer a;
    EXPECT_TRUE(inbox_->Next(answerType, 5000, &a)) << "no " << answerType << " for " << type;
    return a;
  }

  pelkor_test::TempDir cloud_;
  std::unique_ptr<pelkor_test::SimMachine> machine_;
  std::unique_ptr<pelkor_test::EnvScope> scope_;
  std::unique_ptr<kit::PeerNode> lib_;
  std::unique_ptr<Inbox> inbox_;
};

}  // namespace sims_test
