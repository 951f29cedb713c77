// Error reporting: the pending error for the host's error callback and the per-file texts
// made from the sync engine's file errors.
#define PELKOR_LOG_SOURCE "Pelkor_Manager.cpp"

#include <sstream>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "Pelkor_DBManager.h"
#include "Pelkor_Logger.h"
#include "Pelkor_Manager.h"
#include "PelkorMessageUtil.h"

namespace varen_pelkor {

std::string Pelkor_Manager::FileErrorXml(const std::string& type, const std::string& code,
                                         const std::string& description,
                                         const std::string& path) {
  boost::property_tree::ptree tree;
  tree.put("type", type);
  tree.put("code", code);
  tree.put("description", description);
  tree.put("path", path);
  std::ostringstream out;
  boost::property_tree::write_xml(
      out, tree, boost::property_tree::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
  return out.str();
}

void Pelkor_Manager::NotifyError(const std::string& text, int code) {
  PELKOR_LOG_ERROR("Fill error callback info... %s", text.c_str());
  boost::lock_guard<boost::mutex> lock(m_pendingErrorMutex);
  m_pendingErrorTexts.assign(1, text);
  m_pendingErrorCode = code;
}

void Pelkor_Manager::GetPendingError(std::vector<std::string>& texts, int& code) {
  boost::lock_guard<boost::mutex> lock(m_pendingErrorMutex);
  texts = m_pendingErrorTexts;
  code = m_pendingErrorCode;
}

Pelkor_RemoteFileEntry* Pelkor_Manager::FindListedEntryUnlocked(
    const std::string& cloudPath, std::list<Pelkor_RemoteFileEntry>** list) {
  for (std::list<Pelkor_RemoteFileEntry>* candidate : {&m_waitlist, &m_errorList}) {
    for (Pelkor_RemoteFileEntry& entry : *candidate) {
      if (boost::algorithm::iequals(entry.cloudPath, cloudPath)) {
        *list = candidate;
        return &entry;
      }
    }
  }
  return nullptr;
}

bool Pelkor_Manager::NotifyError(const std::string& text,
                                 std::vector<Pelkor_RemoteFileEntry>& fileErrors) {
  PELKOR_LOG_ERROR("Fill error callback info... %s", text.c_str());
  std::vector<std::string> texts;
  bool found = false;
  for (const Pelkor_RemoteFileEntry& error : fileErrors) {
    // The engine separates with "/"; only its part is turned, the job folder is ours already.
    std::string relative = error.relativePath;
    boost::algorithm::replace_all(relative, "/", "\\");
    std::string cloudPath = GetDrumeFolder() + relative;
    {
      boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
      std::list<Pelkor_RemoteFileEntry>* list = nullptr;
      if (FindListedEntryUnlocked(cloudPath, &list) == nullptr) {
        continue;  // not one of the library's uploads
      }
    }
    found = true;
    // Look the local path up before the entry leaves its list: a failed lookup must not drop
    // the file unreported.
    std::string localPath;
    bool haveText = GetLocalPathfromCacheFilePath(cloudPath, localPath) == 0;
    boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
    std::list<Pelkor_RemoteFileEntry>* list = nullptr;
    Pelkor_RemoteFileEntry* entry = FindListedEntryUnlocked(cloudPath, &list);
    if (entry == nullptr) {
      continue;
    }
    if (haveText) {
      texts.push_back(
          FileErrorXml(error.errorType, error.errorCode, error.errorDescription, localPath));
    }
    // An upload whose local path is unknown leaves the waitlist unreported; a file of the error
    // list stays there until a later report can name it.
    if (haveText || list == &m_waitlist) {
      if (list == &m_waitlist) {
        PELKOR_LOG_INFO("%s has been removed from upload waitlist", entry->cloudPath.c_str());
      }
      for (auto it = list->begin(); it != list->end(); ++it) {
        if (&*it == entry) {
          list->erase(it);
          break;
        }
      }
    }
  }
  bool appended = BuildFileErrorXml(texts);
  if (found || appended) {
    boost::lock_guard<boost::mutex> lock(m_pendingErrorMutex);
    m_pendingErrorTexts = texts;
    m_pendingErrorCode = Pelkor_Error_SomeItemsFailed;
  }
  fileErrors.clear();
  return found || appended;
}

bool Pelkor_Manager::BuildFileErrorXml(std::vector<std::string>& texts) {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  bool appended = false;
  for (auto it = m_errorList.begin(); it != m_errorList.end();) {
    std::string localPath;
    if (GetLocalPathfromCacheFilePath(it->cloudPath, localPath) != 0) {
      ++it;
      continue;
    }
    texts.push_back(FileErrorXml(it->errorType, it->errorCode, it->errorDescription, localPath));
    appended = true;
    it = m_errorList.erase(it);
  }
  for (auto it = m_waitlist.begin(); it != m_waitlist.end();) {
    if (it->errorType.empty()) {
      ++it;
      continue;
    }
    std::string localPath;
    if (GetLocalPathfromCacheFilePath(it->cloudPath, localPath) == 0) {
      texts.push_back(
          FileErrorXml(it->errorType, it->errorCode, it->errorDescription, localPath));
      appended = true;
    }
    it = m_waitlist.erase(it);
  }
  return appended;
}

int Pelkor_Manager::GetLocalPathfromCacheFilePath(const std::string& path,
                                                  std::string& localPath) {
  Pelkor_FileInfo info;
  Pelkor_MessageUtil::GetRemotePathfromAbsoluteFilePath(path, GetDrumeFolder(), info);
  Pelkor_SyncFile record;
  record.VarenId = m_varenId;
  record.AppId = info.AppId;
  record.AppVersion = info.AppVersion;
  record.StoreName = info.StoreName;
  record.CollectionName = info.CollectionName;
  record.RelativePath = info.RelativePath;
  record.LocalPath = path;
  // The sync paths are looked up by account and cloud: without the cloud name no file could
  // ever be found and no failed file would be reported.
  record.CloudName = m_cloudName;
  if (m_dbManager == nullptr) {
    return 0;
  }
  int status = m_dbManager->GetLocalPathByRemotePath(record, localPath);
  if (status < 0) {
    PELKOR_LOG_ERROR(" Failed to ParseFilePath in NotifyError for %s", path.c_str());
    return status;
  }
  return 0;
}

bool Pelkor_Manager::searchRemoteFileListForMatch(const std::string& cloudPath) {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  std::list<Pelkor_RemoteFileEntry>* list = nullptr;
  Pelkor_RemoteFileEntry* entry = FindListedEntryUnlocked(cloudPath, &list);
  if (entry == nullptr) {
    return false;
  }
  if (list == &m_waitlist) {
    PELKOR_LOG_INFO("%s has been removed from upload waitlist", entry->cloudPath.c_str());
  }
  for (auto it = list->begin(); it != list->end(); ++it) {
    if (&*it == entry) {
      list->erase(it);
      break;
    }
  }
  return true;
}

void Pelkor_Manager::AddToWaitlist(const Pelkor_RemoteFileEntry& entry) {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  m_waitlist.push_back(entry);
}

void Pelkor_Manager::AddToErrorList(const Pelkor_RemoteFileEntry& entry) {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  m_errorList.push_back(entry);
}

size_t Pelkor_Manager::WaitlistSize() {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  return m_waitlist.size();
}

size_t Pelkor_Manager::ErrorListSize() {
  boost::lock_guard<boost::mutex> lock(m_waitlistMutex);
  return m_errorList.size();
}

}  // namespace varen_pelkor
