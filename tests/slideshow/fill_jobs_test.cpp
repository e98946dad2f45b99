// The fills as worker jobs: what the batches bring, joined, is what the walk
// and the drop's search find, in their order; the first picture comes alone
// and at once; a cancelled job stops.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FillJobs.h"
#include "MyDigDirectory.h"
#include "SysUtils.h"

using namespace lv;
namespace fs = std::filesystem;

namespace {

class Fill : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("lumvista-fill-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void Touch(const fs::path& Rel) {
        fs::create_directories((dir / Rel).parent_path());
        std::ofstream(dir / Rel) << "x";
    }
    std::string Root() const { return dir.string() + "/"; }
};

bool IsJpg(std::string_view P) { return P.size() > 4 && P.substr(P.size() - 4) == ".jpg"; }

struct Collected {
    std::vector<TFillBatch> Batches;
    TFillBatcher Batcher{[this](TFillBatch&& B) { Batches.push_back(std::move(B)); }};
    std::vector<std::string> All() const {
        std::vector<std::string> r;
        for (const auto& b : Batches) r.insert(r.end(), b.Paths.begin(), b.Paths.end());
        return r;
    }
};

}  // namespace

TEST_F(Fill, TheWalkBringsInBatchesWhatTheWalkerFindsInItsOrder) {
    for (int f = 0; f < 12; ++f)
        for (int i = 0; i < 100; ++i) Touch("f" + std::to_string(f) + "/p" + std::to_string(i) + ".jpg");
    Touch("notes.txt");
    // The walker itself, as the window's scan once ran it.
    std::vector<std::string> expected;
    TMyDigDirectory walker(nullptr);
    walker.Root = Root();
    walker.SetDigDir(true);
    walker.OnFound = [&](const std::string& P, bool IsFile, int32_t, bool&, bool&) {
        if (IsFile && IsJpg(P)) expected.push_back(P);
    };
    walker.Execute();
    ASSERT_EQ(expected.size(), 1200u);

    Collected c;
    TWorkTicket ticket;
    WalkPictureFolder(Root(), IsJpg, c.Batcher, ticket);
    EXPECT_EQ(c.All(), expected);
    ASSERT_GE(c.Batches.size(), 2u);
    EXPECT_EQ(c.Batches[0].Paths.size(), 1u);  // the first picture comes alone
    for (const auto& b : c.Batches) EXPECT_LE(b.Paths.size(), TFillBatcher::BatchSize);
}

TEST_F(Fill, ACancelledWalkStopsAtOnce) {
    for (int i = 0; i < 50; ++i) Touch("p" + std::to_string(i) + ".jpg");
    TWorkTicket ticket;
    std::vector<std::string> got;
    TFillBatcher out([&](TFillBatch&& B) {
        got.insert(got.end(), B.Paths.begin(), B.Paths.end());
        ticket.Cancel();  // the stop button after the first batch
    });
    WalkPictureFolder(Root(), IsJpg, out, ticket);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(Fill, TheDropTakesFoldersWholeAndPicturesByNameInTheOrderGiven) {
    Touch("one/x.gif");
    Touch("one/sub/y.png");
    Touch("two/b.jpg");
    Touch("note.txt");
    const std::vector<std::string> names = {(dir / "two/b.jpg").string(), (dir / "note.txt").string(),
                                            (dir / "one").string()};
    Collected c;
    TWorkTicket ticket;
    SearchDrop(
        names, [](std::string_view P) { return fs::is_directory(std::string(P)); }, IsJpg, c.Batcher, ticket);
    Collected tail;  // what the finder alone reports of the folder
    {
        TFindFile finder(nullptr);
        LoadFindFile1FormSettings(finder);
        finder.SetBaseDir((dir / "one").string());
        finder.SetFileMask("*.*");
        finder.OnFind = [&](TObject*, const TFindData& F, const std::string& D, bool&) {
            tail.Batcher.Add(D + "/" + F.cFileName);
        };
        finder.Run();
        tail.Batcher.Flush();
    }
    std::vector<std::string> expected = {(dir / "two/b.jpg").string()};
    for (const auto& p : tail.All()) expected.push_back(p);
    EXPECT_EQ(c.All(), expected);
    ASSERT_EQ(expected.size(), 4u);  // the picture, x.gif, sub itself, y.png
    // The picture folder: the last folder taken, as the finder stores it.
    std::string last;
    for (const auto& b : c.Batches)
        if (!b.ImageFolder.empty()) last = b.ImageFolder;
    EXPECT_EQ(last, (dir / "one").string());
}
