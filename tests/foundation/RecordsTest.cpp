/*
 * Checks the plain record types and the exception type: assigning a base part, defaults, erasing
 * from a list, and the details an exception carries to its handler.
 */
#include <gtest/gtest.h>

#include <boost/exception/get_error_info.hpp>

#include "Pelkor_Records.h"

using namespace varen_pelkor;

TEST(Records, SyncPathAssignsOnlyItsPartOfASyncFile) {
  Pelkor_SyncFile file;
  file.LastModifiedDate = "2018-Aug-21 10:00:00";
  file.OperationDate = "2018-Aug-21 10:00:01";
  file.SyncState = Pelkor_AssetState_Remove;
  file.SessionId = "s";
  Pelkor_SyncPath path{"id", "BRMX", "19", "store", "coll", "C:\\a", "a", "cloud"};

  // The cast selects the base type's assignment, so only the path fields are replaced; both dates,
  // the state and the session set above must survive.
  static_cast<Pelkor_SyncPath&>(file) = path;

  EXPECT_EQ("coll", file.CollectionName);
  EXPECT_EQ("cloud", file.CloudName);
  EXPECT_EQ("2018-Aug-21 10:00:00", file.LastModifiedDate);
  EXPECT_EQ("2018-Aug-21 10:00:01", file.OperationDate);
  EXPECT_EQ(Pelkor_AssetState_Remove, file.SyncState);
  EXPECT_EQ("s", file.SessionId);
}

TEST(Records, DefaultsAndErasingKeepsOrder) {
  Pelkor_RemoteFileEntry entry;
  EXPECT_TRUE(entry.errorTime.is_not_a_date_time());
  EXPECT_TRUE(entry.errorType.empty());

  std::vector<Pelkor_FileInfo> list = {{"a", "1", "s", "c", "x"}, {"b", "2", "s", "c", "y"},
                                       {"c", "3", "s", "c", "z"}};
  // Erasing moves the later entries down one place, so each must arrive with its fields together:
  // "b" with "y", "c" with "z".
  list.erase(list.begin());
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("b", list[0].AppId);
  EXPECT_EQ("y", list[0].RelativePath);
  EXPECT_EQ("c", list[1].AppId);
  EXPECT_EQ("z", list[1].RelativePath);
}

TEST(Records, ExceptionCarriesCodeAndOptionalFileList) {
  try {
    throw Pelkor_Exception() << pelkor_error_number(-22);
  } catch (const Pelkor_Exception& e) {
    const int* code = boost::get_error_info<pelkor_error_number>(e);
    ASSERT_NE(nullptr, code);
    EXPECT_EQ(-22, *code);
    // A detail that was not attached comes back as a null pointer, so handlers must test it before
    // use.
    EXPECT_EQ(nullptr, boost::get_error_info<pelkor_error_file_path>(e));
  }
  std::vector<std::string> paths = {"C:\\b", "C:\\a"};
  try {
    throw Pelkor_Exception() << pelkor_error_number(-101) << pelkor_error_file_path(paths);
  } catch (const std::exception& e) {
    // Caught as std::exception, which has no attached details, so the cast crosses to the
    // boost::exception base; it would throw std::bad_cast if that base were missing.
    const auto* files = boost::get_error_info<pelkor_error_file_path>(
        dynamic_cast<const boost::exception&>(e));
    ASSERT_NE(nullptr, files);
    EXPECT_EQ(paths, *files);
  }
  try {
    throw Pelkor_Exception();
  } catch (const Pelkor_Exception& e) {
    EXPECT_EQ(nullptr, boost::get_error_info<pelkor_error_number>(e));
  }
}
