// Listing a folder: names in order, each folder (or link that leads to one) marked with a final
// '/', files, links to files and links that lead nowhere without.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/support/engine_fixture.h"

namespace {

TEST(ListFolder, FoldersAndLinksToFoldersAreMarkedAndNothingElse) {
  TempFolder folder;
  folder.Write("file.txt", "x");
  folder.Write("sub/inner.txt", "y");
  const std::string base = folder.path() + "/";
  ASSERT_EQ(symlink((base + "sub").c_str(), (base + "to_sub").c_str()), 0);
  ASSERT_EQ(symlink((base + "file.txt").c_str(), (base + "to_file").c_str()), 0);
  ASSERT_EQ(symlink((base + "missing").c_str(), (base + "to_nothing").c_str()), 0);
  std::vector<std::string> names;
  ASSERT_TRUE(PlatListFolder(folder.path(), &names));
  const std::vector<std::string> expected = {"file.txt", "sub/", "to_file", "to_nothing", "to_sub/"};
  EXPECT_EQ(names, expected);
  EXPECT_FALSE(PlatListFolder(base + "missing", &names));
}

}  // namespace
