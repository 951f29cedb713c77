/*
 * Sorts sync-path rows into an enabled and a disabled list, both emptied when the reader is
 * constructed. The column positions follow the select list of the sync-path query.
 */
#include "PelkorSyncPathDeserialiser.h"

namespace varen_pelkor {

namespace {
// The state sits between the collection name in column 6 and the cloud name in column 8.
const int kEnableColumn = 7;
}

PelkorSyncPathDeserialiser::PelkorSyncPathDeserialiser(std::vector<Pelkor_SyncPath>* enabled,
                                                       std::vector<Pelkor_SyncPath>* disabled)
    : m_enabled(enabled), m_disabled(disabled) {
  if (m_enabled != nullptr) {
    m_enabled->clear();
  }
  if (m_disabled != nullptr) {
    m_disabled->clear();
  }
}

bool PelkorSyncPathDeserialiser::Deserialise(sqlite3_stmt** handle) {
  Pelkor_SyncPath path;
  path.LocalPath = ReadText(handle, 0);
  path.RelativePath = ReadText(handle, 1);
  path.VarenId = ReadText(handle, 2);
  path.AppId = ReadText(handle, 3);
  path.AppVersion = ReadText(handle, 4);
  path.StoreName = ReadText(handle, 5);
  path.CollectionName = ReadText(handle, 6);
  // A short select list has no Enable column: such a row counts as disabled.
  bool enabled = ReadInt(handle, kEnableColumn) == 1;
  path.CloudName = ReadText(handle, 8);
  // Either list may be null if the caller does not want that kind; such rows are skipped and the
  // stepping goes on.
  std::vector<Pelkor_SyncPath>* target = enabled ? m_enabled : m_disabled;
  if (target != nullptr) {
    target->push_back(path);
  }
  return true;
}

}  // namespace varen_pelkor
