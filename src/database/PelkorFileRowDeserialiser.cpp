/*
 * Turns file rows into Pelkor_SyncFile records and appends them to the caller's list. Columns are
 * read by position, so the select list of a statement must keep the order used in Deserialise.
 */
#include "PelkorFileRowDeserialiser.h"

namespace varen_pelkor {

// target is borrowed and must outlive the reader, while the template is copied into a member. The
// list is emptied once here, so one reader can gather the rows of several runs.
PelkorFileRowDeserialiser::PelkorFileRowDeserialiser(std::vector<Pelkor_SyncFile>* target,
                                                     const Pelkor_SyncPath& tmpl,
                                                     bool useTemplate,
                                                     std::string Pelkor_SyncFile::*firstColumn)
    : m_target(target), m_template(tmpl), m_useTemplate(useTemplate), m_firstColumn(firstColumn) {
  if (m_target != nullptr) {
    m_target->clear();
  }
}

bool PelkorFileRowDeserialiser::Deserialise(sqlite3_stmt** handle) {
  if (m_target == nullptr) {
    return true;
  }
  Pelkor_SyncFile file;
  // The member pointer chosen by the subclass decides whether column 0 lands in LocalPath or
  // SessionId; the other field stays empty.
  file.*m_firstColumn = ReadText(handle, 0);
  file.RelativePath = ReadText(handle, 1);
  file.SyncState = ReadInt(handle, 2);
  file.LastModifiedDate = ReadText(handle, 3);
  file.OperationDate = ReadText(handle, 4);
  if (m_useTemplate) {
    // The caller's own texts: a lookup must not hand back the stored letter case.
    file.VarenId = m_template.VarenId;
    file.AppId = m_template.AppId;
    file.AppVersion = m_template.AppVersion;
    file.StoreName = m_template.StoreName;
    file.CollectionName = m_template.CollectionName;
    file.CloudName = m_template.CloudName;
  } else {
    file.VarenId = ReadText(handle, 5);
    file.AppId = ReadText(handle, 6);
    file.AppVersion = ReadText(handle, 7);
    file.StoreName = ReadText(handle, 8);
    file.CollectionName = ReadText(handle, 9);
    file.CloudName = ReadText(handle, 10);
  }
  m_target->push_back(std::move(file));
  return true;
}

}  // namespace varen_pelkor
