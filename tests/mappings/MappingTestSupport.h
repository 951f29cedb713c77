// Shared by the mapping tables: a logger that writes into memory, the mappings by product code,
// and runners that check a forward case or a read-back in both backward operations.
#pragma once

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PelkorHelper.h"
#include "PelkorStorageMappingBRML.h"
#include "PelkorStorageMappingCRVL.h"
#include "PelkorStorageMappingDVRT.h"
#include "PelkorStorageMappingMRLN.h"
#include "PelkorStorageMappingPLNC.h"
#include "PelkorStorageMappingQURS.h"
#include "PelkorStorageMappingSZT.h"
#include "PelkorStorageMappingVNTL.h"
#include "Pelkor_Logger.h"
#include "TestSupport.h"
#include "pelkor_os/Os.h"

namespace mapping_test {

using varen_pelkor::Pelkor_StorageMapping;

// The cloud folder as a Linux host passes it; the library appends "\"-joined parts.
const char kRoot[] = "/home/u/Cloud Files";

// A path below kRoot when it begins with "\", else the path as written.
inline std::string Full(const std::string& path) {
  return !path.empty() && path[0] == '\\' ? kRoot + path : path;
}

// Every library line, as the logger hands it to glog: "[file:function:line] [Level] text".
class LineSink : public google::LogSink {
 public:
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, size_t length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(message, length);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    lines.swap(lines_);
    return lines;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A logger at information level on a machine of its own (temp folder, registry root).
class MappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, varen_os::RegWriteValue(varen_pelkor::kRegistryKey, "LogLevel",
                                         varen_os::RegType::Sz, "4"));
    varen_pelkor::Pelkor_Logger::CreateInstance("TEST", "1.0");
    ASSERT_TRUE(varen_pelkor::Pelkor_Logger::HasInstance());
    google::AddLogSink(&sink_);
  }
  void TearDown() override {
    google::RemoveLogSink(&sink_);
    varen_pelkor::Pelkor_Logger::DestroyInstance();
  }

  // Whether the lines since the last Forget() hold one of this level, logged under the source
  // file and operation given, whose text is exactly text.
  ::testing::AssertionResult Logged(const std::string& level, const std::string& source,
                                    const std::string& function, const std::string& text) {
    std::vector<std::string> taken = sink_.Take();
    lines_.insert(lines_.end(), taken.begin(), taken.end());
    const std::vector<std::string>& lines = lines_;
    const std::string head = "[" + source + ":" + function + ":";
    const std::string tail = "] [" + level + "] " + text;
    for (const std::string& line : lines) {
      if (line.compare(0, head.size(), head) == 0 && line.size() > tail.size() &&
          line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
        return ::testing::AssertionSuccess();
      }
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "no line " << head << "<line>" << tail << " among:";
    for (const std::string& line : lines) {
      failure << "\n  " << line;
    }
    return failure;
  }
  void Forget() {
    sink_.Take();
    lines_.clear();
  }

  pelkor_test::TempDir tmp_;
  pelkor_test::TempDir reg_;
  pelkor_test::ScopedEnv tmpEnv_{"TMPDIR", tmp_.path()};
  pelkor_test::ScopedEnv regEnv_{"PELKOR_REGISTRY_ROOT", reg_.path()};
  LineSink sink_;
  std::vector<std::string> lines_;
};

template <typename Mapping>
std::unique_ptr<Pelkor_StorageMapping> New(const std::string& root) {
  return std::unique_ptr<Pelkor_StorageMapping>(new Mapping(root));
}

// A mapping class by the code in its name ("BRML" for the image-editing product).
inline std::unique_ptr<Pelkor_StorageMapping> Make(const std::string& code,
                                                   const std::string& root) {
  using namespace varen_pelkor;
  const struct {
    const char* code;
    std::unique_ptr<Pelkor_StorageMapping> (*make)(const std::string&);
  } classes[] = {
      {"DVRT", &New<Pelkor_StorageMappingDVRT>}, {"SZT", &New<Pelkor_StorageMappingSZT>},
      {"MRLN", &New<Pelkor_StorageMappingMRLN>}, {"VNTL", &New<Pelkor_StorageMappingVNTL>},
      {"BRML", &New<Pelkor_StorageMappingBRML>}, {"PLNC", &New<Pelkor_StorageMappingPLNC>},
      {"QURS", &New<Pelkor_StorageMappingQURS>}, {"CRVL", &New<Pelkor_StorageMappingCRVL>},
  };
  for (const auto& c : classes) {
    if (code == c.code) {
      return c.make(root);
    }
  }
  ADD_FAILURE() << "no mapping class " << code;
  return nullptr;
}

inline std::string Source(const std::string& code) {
  return "PelkorStorageMapping" + code + ".cpp";
}

// The five texts a read-back yields.
struct Fields {
  std::string appId;
  std::string appVersion;
  std::string storeName;
  std::string collection;
  std::string relative;
};

inline bool operator==(const Fields& a, const Fields& b) {
  return a.appId == b.appId && a.appVersion == b.appVersion && a.storeName == b.storeName &&
         a.collection == b.collection && a.relative == b.relative;
}
inline std::ostream& operator<<(std::ostream& out, const Fields& f) {
  return out << "{" << f.appId << ", " << f.appVersion << ", " << f.storeName << ", "
             << f.collection << ", " << f.relative << "}";
}

// A logged text in the two backward operations (printf formats taking the path, and for the
// root test the root after it).
struct Texts {
  const char* remote;
  const char* sync;
};
const Texts kRootMismatch{"Input remote file path \"%s\" does not begin with \"%s\"!",
                          "Input local sync path \"%s\" does not begin with \"%s\"!"};
const Texts kInvalidInput{"Invalid input remote file path \"%s\"!",
                          "Invalid input local sync path \"%s\"!"};
const Texts kInvalid{"Invalid remote file path \"%s\"!", "Invalid input local sync path \"%s\"!"};
const Texts kNoCollection{"Collection not found in remote file path \"%s\"!",
                          "Collection not found in sync path \"%s\"!"};
const Texts kNoRelativePath{"Relative path not found in remote file path \"%s\"!",
                            "Relative path not found in sync path \"%s\"!"};
const Texts kPdfPresets{"Invalid remote file path \"%s\"! - Corvella PDFPresets",
                        "Invalid input local sync path \"%s\"! - Corvella PDFPresets"};
const Texts kUnsafeCollection{"Unsafe collection name in remote file path \"%s\"!",
                              "Unsafe collection name in sync path \"%s\"!"};
const Texts kUnsafeRelative{"Unsafe relative path in remote file path \"%s\"!",
                            "Unsafe relative path in sync path \"%s\"!"};

// The text with its first "%s" replaced by path and its second by root.
inline std::string Format(const std::string& format, const std::string& path,
                          const std::string& root) {
  std::string text = format;
  size_t at = text.find("%s");
  if (at != std::string::npos) {
    text.replace(at, 2, path);
    at = text.find("%s", at + path.size());
    if (at != std::string::npos) {
      text.replace(at, 2, root);
    }
  }
  return text;
}

// One backward case: a path read back, either into fields or refused.
struct ReadBackCase {
  const char* code;      // mapping class
  std::string path;      // see Full()
  const Texts* refusal;  // nullptr: reads back as fields
  Fields fields;
  const Texts* warning = nullptr;  // a warning logged on the way
  std::string root = kRoot;
};

// Forward case: what GetRemotePath builds, and (when back is set) what that path reads back as.
struct ForwardCase {
  const char* code;
  std::string version;
  std::string collection;
  std::string relative;
  int status;
  std::string path;  // see Full(); for a failure, the output must stay as it was
  bool readsBack;
  Fields back;
  const char* warning = nullptr;       // logged by GetRemotePath (format, version key)
  const Texts* backWarning = nullptr;  // logged when the built path is read back
};

class MappingTableTest : public MappingTest {
 protected:
  void CheckReadBack(const ReadBackCase& c) {
    const std::string path = Full(c.path);
    SCOPED_TRACE(std::string(c.code) + " reads back " + path);
    std::unique_ptr<Pelkor_StorageMapping> mapping = Make(c.code, c.root);
    ASSERT_TRUE(mapping);
    Forget();

    // What the caller set besides the five texts stays as it was.
    varen_pelkor::Pelkor_SyncFile file;
    file.VarenId = "id";
    file.LocalPath = "local";
    file.CloudName = "cloud";
    file.LastModifiedDate = "2020-01-01 00:00:00";
    file.OperationDate = "2020-01-02 00:00:00";
    file.SyncState = Pelkor_AssetState_Add;
    file.SessionId = "session";
    int status = mapping->CreateRemoteFileByRemotePath(path, file);
    CheckOutcome(
        c, path, status, Pelkor_Error_RemotePathNotInLayout,
        Fields{file.AppId, file.AppVersion, file.StoreName, file.CollectionName, file.RelativePath},
        "CreateRemoteFileByRemotePath", false);
    EXPECT_EQ("id", file.VarenId);
    EXPECT_EQ("local", file.LocalPath);
    EXPECT_EQ("cloud", file.CloudName);
    EXPECT_EQ("2020-01-01 00:00:00", file.LastModifiedDate);
    EXPECT_EQ("2020-01-02 00:00:00", file.OperationDate);
    EXPECT_EQ(Pelkor_AssetState_Add, file.SyncState);
    EXPECT_EQ("session", file.SessionId);

    varen_pelkor::Pelkor_FileInfo info;
    Forget();
    status = mapping->GetFileInfo(path, info);
    CheckOutcome(
        c, path, status, Pelkor_Error_LocalPathNotInLayout,
        Fields{info.AppId, info.AppVersion, info.StoreName, info.CollectionName, info.RelativePath},
        "GetFileInfo", true);
  }

  void CheckForward(const ForwardCase& c) {
    SCOPED_TRACE(std::string(c.code) + " builds version '" + c.version + "' collection '" +
                 c.collection + "' relative '" + c.relative + "'");
    std::unique_ptr<Pelkor_StorageMapping> mapping = Make(c.code, kRoot);
    ASSERT_TRUE(mapping);
    Forget();
    varen_pelkor::Pelkor_StoreKey key{c.code, c.version, "Store Name"};
    std::string built = "as passed";
    ASSERT_EQ(c.status, mapping->GetRemotePath(key, c.collection, c.relative, built));
    if (c.status != 0) {
      EXPECT_EQ("as passed", built);
      return;
    }
    EXPECT_EQ(Full(c.path), built);
    if (c.warning != nullptr) {
      EXPECT_TRUE(
          Logged("Warning", Source(c.code), "GetRemotePath", Format(c.warning, c.version, "")));
    }
    EXPECT_TRUE(Logged("Info", Source(c.code), "GetRemotePath",
                       Format("Result local sync path is \"%s\"", built, "")));
    if (c.readsBack) {
      CheckReadBack(ReadBackCase{c.code, built, nullptr, c.back, c.backWarning});
    }
  }

 private:
  void CheckOutcome(const ReadBackCase& c, const std::string& path, int status, int failure,
                    const Fields& got, const char* operation, bool forFileInfo) {
    if (c.warning != nullptr) {
      const char* warning = forFileInfo ? c.warning->sync : c.warning->remote;
      EXPECT_TRUE(Logged("Warning", Source(c.code), operation, Format(warning, path, "")))
          << operation;
    }
    if (c.refusal == nullptr) {
      EXPECT_EQ(0, status) << operation;
      EXPECT_EQ(c.fields, got) << operation;
      return;
    }
    const char* refusal = forFileInfo ? c.refusal->sync : c.refusal->remote;
    EXPECT_EQ(failure, status) << operation;
    EXPECT_TRUE(Logged("Error", Source(c.code), operation, Format(refusal, path, c.root)))
        << operation;
  }
};

}  // namespace mapping_test
