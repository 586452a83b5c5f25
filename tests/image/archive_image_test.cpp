// Images read from archive members: the loaders' seeks, tells and reads through the
// archive-aware file set, and the "_a" companion found in the same archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "codec_fixtures.h"
#include "file/archive_files.h"
#include "file/file_access.h"
#include "file/trapack_runner.h"
#include "image_test_util.h"

using namespace imagetest;

TEST(ArchiveImages, MembersDecodeLikePlainFiles)
{
    if (::access(filetest::TrapackPath().c_str(), X_OK) != 0) GTEST_SKIP() << "trapack is not built";
    TempDirectory dir;
    StartupArchiveAccess();
    SetFileAccessFunctions(GetArchiveAwareFileFunctions());
    ::mkdir("pack", 0755);
    ::mkdir("pack/img", 0755);
    ::mkdir("game", 0755);
    PngSpec s;
    s.Width = 3;
    s.Height = 1;
    s.Rows = {{10, 20, 30, 40, 50, 60, 70, 80, 90}};
    WriteFile("pack/img/ship.png", WritePng(s));
    s.Rows = {{200, 0, 0, 100, 0, 0, 0, 0, 0}};
    WriteFile("pack/img/ship_a.png", WritePng(s));
    // A run-length TGA with a footer: its loader measures the member from its end.
    Bytes tga = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0x20, 0x81, 1, 2, 3};
    Bytes footer(8, 0);
    PutText(footer, "TRUEVISION-XFILE");
    footer.push_back('.');
    footer.push_back(0);
    tga.insert(tga.end(), footer.begin(), footer.end());
    WriteFile("pack/img/t.tga", tga);
    ASSERT_EQ(filetest::RunTrapack("pack/img game/IMG.TRA"), 0);
    ASSERT_EQ(SetFileAccessDirectory("game"), 0);

    GraphImage img{}, alpha{};
    EXPECT_EQ(LoadGraphImageWithAlpha("img/ship.png", nullptr, 0, 0, nullptr, 0, 0, &img, &alpha, 0), 0);
    EXPECT_EQ(Rgb(img, 2, 0), 0x46505Au);
    EXPECT_EQ(Rgb(alpha, 1, 0), 0x640000u);
    FreeGraphImage(&img);
    FreeGraphImage(&alpha);
    ASSERT_EQ(DecodeImageToGraphImage("img/T.TGA", nullptr, 0, 0, &img, 0), 0);
    EXPECT_EQ(Rgb(img, 1, 0), 0x030201u);
    FreeGraphImage(&img);
    EXPECT_EQ(DecodeImageToGraphImage("img/none.png", nullptr, 0, 0, &img, 0), -1);
    SetFileAccessDirectory(dir.path().c_str());
    ShutdownArchiveAccess();
}
