// The texts two statements had before they found their file through an index: each selects
// the file by membership in the list of the collection's files. For the tests that compare
// them with the library's texts, and the benchmark that shows what the change saves.
#pragma once

namespace pelkor_test {

inline constexpr char kPlainLocalFileExists[] =
    "SELECT COUNT(*) FROM LocalFileTable WHERE UPPER(LocalFileTable.LocalPath) = UPPER(:LocalPath) "
    "AND UPPER(LocalFileTable.RelativePath) = UPPER(:RelativePath) AND LocalFileTable.Id IN "
    "(SELECT FileId FROM LocalFileMapTable WHERE CollectionId IN (SELECT CollectionId FROM "
    "(SELECT CollectionMapTable.CollectionId FROM CollectionMapTable WHERE "
    "CollectionMapTable.CloudId = (SELECT CloudTable.id FROM CloudTable WHERE "
    "UPPER(CloudTable.CloudName) = UPPER(:CloudName) ) ) WHERE CollectionId = (:CollectionId) ) )";
inline constexpr char kPlainUpdateLocalFile[] =
    "UPDATE LocalFileTable SET SyncState = :SyncState, LastModifiedDate = :LastModifyDate, "
    "OperationDate = :OperationDate WHERE UPPER(LocalPath) = UPPER(:LocalPath) AND "
    "UPPER(RelativePath) = UPPER(:RelativePath) AND Id IN (SELECT LocalFileMapTable.FileId FROM "
    "LocalFileMapTable, CollectionTable WHERE LocalFileMapTable.CollectionId = CollectionTable.Id "
    "AND UPPER(CollectionTable.VarenId) = UPPER(:VarenId) AND UPPER(CollectionTable.AppId) = "
    "UPPER(:AppId) AND UPPER(CollectionTable.AppVersion) = UPPER(:AppVersion) AND "
    "UPPER(CollectionTable.StoreName) = UPPER(:StoreName) AND UPPER(CollectionTable.CollectionName) "
    "= UPPER(:CollectionName) AND CollectionTable.Id IN (SELECT CollectionMapTable.CollectionId "
    "FROM CollectionMapTable WHERE CollectionMapTable.CloudId = (SELECT CloudTable.id FROM "
    "CloudTable WHERE UPPER(CloudTable.CloudName) = UPPER(:CloudName))))";

}  // namespace pelkor_test
