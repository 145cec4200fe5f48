/*
 * Checks the path helpers on a table of cases: the extension of each path, and the configuration,
 * hand-over and backup paths made from it. Only the extension of the file name changes; dots in
 * directory names are left alone. The first dot of a name starts its extension, but a leading dot
 * does not. A name with no extension gets '_new' for hand-over and '.mbk' for backup.
 */
#include "editor/paths.h"

#include <gtest/gtest.h>

namespace qx::editor {
namespace {

struct PathCase {
    const char* path;
    const char* extension;
    const char* config;
    const char* handover;
    const char* backup;
};

class PathsTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathsTest, ExtensionIsReplacedInTheFileNameOnly) {
    const PathCase& c = GetParam();
    EXPECT_EQ(ExtensionOf(c.path), c.extension);
    EXPECT_EQ(ConfigurationPath(c.path), c.config);
    EXPECT_EQ(HandOverPath(c.path), c.handover);
    EXPECT_EQ(BackupPath(c.path), c.backup);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathsTest,
    ::testing::Values(PathCase{"qx.mcf", ".mcf", "qx.mcf", "qx.mnw", "qx.mbk"},
                      PathCase{"./qx.mcf", ".mcf", "./qx.mcf", "./qx.mnw", "./qx.mbk"},
                      PathCase{".qx/qx.mcf", ".mcf", ".qx/qx.mcf", ".qx/qx.mnw", ".qx/qx.mbk"},
                      PathCase{"/srv/site.v2/site.mbk", ".mbk", "/srv/site.v2/site.mcf", "/srv/site.v2/site.mnw",
                               "/srv/site.v2/site.mbk"},
                      // The first full stop of the name starts the extension.
                      PathCase{"a/qx.old.mcf", ".old.mcf", "a/qx.mcf", "a/qx.mnw", "a/qx.mbk"},
                      // The processor's own file in the "Linux" setting keeps its name.
                      PathCase{"configuration_file", "", "configuration_file", "configuration_file_new",
                               "configuration_file.mbk"},
                      PathCase{"dir.x/.hidden", "", "dir.x/.hidden", "dir.x/.hidden_new", "dir.x/.hidden.mbk"}));

TEST(Paths, SaveAsNameWithoutExtensionGetsMcf) {
    // A name without an extension simply has the new one added.
    EXPECT_EQ(ReplaceExtension("site", ".mcf"), "site.mcf");
    EXPECT_EQ(ReplaceExtension("x.mbk", ".mcf"), "x.mcf");
}

}  // namespace
}  // namespace qx::editor
