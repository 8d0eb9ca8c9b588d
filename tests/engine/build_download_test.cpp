// Downloading a faster build part by part from a loopback HTTPS server: each
// part checked against its digest, the joined file against the build's, and
// only a verified file put in place.
#include "engine/build_download.h"
#include "core/sha256.h"
#include "download_fixture.h"
#include "engine/file_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <iterator>
#include <map>
#include <thread>

namespace {

namespace fs = std::filesystem;
using core::Json;
using engine_test::ProcessLog;
using engine_test::SeenRequest;
using engine_test::TlsConnection;

// Drives engine::download_build against a loopback server that hands out a 2700-byte pattern cut
// into three parts. The fixture builds the matching description in its constructor, serve_parts
// answers requests from the same slices, and a test can step in to spoil one answer. Tests then
// compare the ranges requested, the installed bytes, the partial file and the logged warnings. The
// server must be set up before download_build runs, and a partial file written beforehand plays
// the part of an earlier download. The last test checks the ranged file hash alone.
std::string sha256_of(std::string_view bytes) {
    return *core::sha256_hex({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

constexpr const char* kBuildId = "tiny-q8_0";

class BuildDownload : public engine_test::DownloadFixture {
  protected:
    // The member initialisers have all run by the time this body starts, so content_ can be sliced
    // and whole_digest_ is ready to go into build_.
    BuildDownload() {
        // The sizes must add up to the 2700 bytes of content_: the parts cover 0-999, 1000-1999
        // and 2000-2699. The shorter last part keeps a fixed part size from passing by luck.
        const std::array<std::size_t, 3> sizes = {1000, 1000, 700};
        std::size_t at = 0;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            part_bytes_[i] = content_.substr(at, sizes[i]);
            part_digests_[i] = sha256_of(part_bytes_[i]);
            parts_[i] = {part_names_[i], part_digests_[i], sizes[i]};
            at += sizes[i];
        }
        build_ = {kBuildId,      "tiny", content_.size(), engine::devices::DeviceKind::Cpu,
                  whole_digest_, parts_};
    }

    // Serves the parts under the release address; `answer` may answer a
    // request itself (returning true) before the part is served as it is.
    void serve_parts(
        std::function<bool(const SeenRequest&, TlsConnection&, std::size_t part, int n)> answer =
            nullptr) {
        // `answer` is captured by copy because requests arrive after serve_parts has returned,
        // when its parameter is gone.
        serve([this, answer](const SeenRequest& request, TlsConnection& connection) {
            for (std::size_t i = 0; i < parts_.size(); ++i) {
                if (request.target == "/models/" + part_names_[i]) {
                    // Counts from 1 for each part, and goes up even when `answer` takes the
                    // request, so a test can spoil the first request (n == 1) and let the repeat
                    // through.
                    int n = ++served_[i];
                    // Without an `answer` the function object is empty; testing it first avoids
                    // calling it.
                    if (!answer || !answer(request, connection, i, n))
                        engine_test::serve_content(request, connection, part_bytes_[i]);
                    return;
                }
            }
            connection.answer(404, "");
        });
    }
    core::Result<void> download_build() {
        return run(engine::download_build(app_, build_, model_file(kBuildId)));
    }
    // "file range" of each request, in order.
    std::vector<std::string> fetched() const {
        std::vector<std::string> out;
        for (const auto& request : requests()) {
            // Keeps what follows the last dot of the target: "/models/ggml-tiny-q8_0.bin.part2"
            // with "bytes=400-" becomes "part2 bytes=400-", and a request without a range ends in
            // "-".
            out.push_back(request.target.substr(request.target.rfind('.') + 1) + " " +
                          request.header("range").value_or("-"));
        }
        return out;
    }
    std::string installed() const { return testing_support::read_file(model_file(kBuildId)); }

    // Must stay declared before whole_digest_, whose initialiser hashes it: members are
    // initialised in the order of their declaration.
    const std::string content_ = engine_test::pattern_bytes(2700, 7);
    std::array<std::string, 3> part_names_ = {
        "ggml-tiny-q8_0.bin.part1", "ggml-tiny-q8_0.bin.part2", "ggml-tiny-q8_0.bin.part3"};
    std::array<std::string, 3> part_bytes_;
    std::array<std::string, 3> part_digests_;
    std::string whole_digest_ = sha256_of(content_);
    std::array<engine::BuildPart, 3> parts_;
    engine::ModelBuild build_;
    std::array<std::atomic<int>, 3> served_{};
};

TEST_F(BuildDownload, EveryPartIsFetchedCheckedAndTheWholeFileInstalled) {
    serve_parts();
    auto mark = ProcessLog::get().mark();
    auto downloaded = download_build();
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().chain();

    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
    EXPECT_FALSE(fs::exists(partial_file(kBuildId)));
    EXPECT_EQ(fetched(), (std::vector<std::string>{"part1 -", "part2 -", "part3 -"}));
    EXPECT_EQ(progress().back(), (Json{{"phase", "download"},
                                       {"pct", 100.0},
                                       {"downloadedBytes", 2700},
                                       {"totalBytes", 2700}}));
    auto info = ProcessLog::get().messages(mark, "INFO");
    EXPECT_EQ(info, (std::vector<std::string>{
                        "downloading the tiny-q8_0 build (3 parts)",
                        "tiny-q8_0 downloaded and verified (" + whole_digest_.substr(0, 12) + ")",
                    }));
}

TEST_F(BuildDownload, AnEarlierDownloadIsContinuedInsideItsFirstIncompletePart) {
    serve_parts();
    // Parts 1 and 2 and half of part 3 from an earlier run.
    testing_support::write_file(partial_file(kBuildId), content_.substr(0, 2350));
    auto downloaded = download_build();
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().chain();
    // Ranges count from the start of the part, not of the joined file: 2350 bytes present less the
    // 2000 of parts 1 and 2 gives 350. The two complete parts are not requested at all.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"part3 bytes=350-"}));
    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
}

// The first answer for part 2 goes wrong; what is asked for next shows what
// was kept of the part.
TEST_F(BuildDownload, APartThatGoesWrongIsFetchedAgainFromWhereItIsSound) {
    struct Case {
        const char* name;
        std::size_t present;  // bytes of the partial file at the start
        std::function<void(TlsConnection&, const std::string& part)> first_answer;
        std::vector<std::string> fetched;
        std::string warning;
    };
    // The expected lists show what survives each failure: only the cut-short part resumes inside
    // itself, the others start again whole. Byte counts in the warnings are those of the joined
    // file: the four bytes of "tail" make 1000 + 1000 + 4 = 2004, against the 2000 at which part 2
    // ends.
    const std::vector<Case> cases = {
        {"corrupt",
         0,
         [](TlsConnection& c, const std::string& part) {
             // The length is right and every byte is replaced, so only the part's digest can show
             // the fault, and nothing of the part is worth keeping.
             c.answer(200, std::string(part.size(), 'x'));
         },
         {"part1 -", "part2 -", "part2 -", "part3 -"},
         "ggml-tiny-q8_0.bin.part2 did not match its checksum; downloading it again"},
        {"cut short",
         0,
         [](TlsConnection& c, const std::string& part) {
             // Promises 1000 bytes and drops the connection after 400; those 400 are sound, so the
             // next request starts at 400.
             c.head(200, {"Content-Length: 1000"});
             c.send(part.substr(0, 400));
             c.drop();
         },
         {"part1 -", "part2 -", "part2 bytes=400-", "part3 -"},
         "error while downloading the build: "},
        {"too long",
         0,
         [](TlsConnection& c, const std::string& part) { c.answer(200, part + "tail"); },
         {"part1 -", "part2 -", "part2 -", "part3 -"},
         "ggml-tiny-q8_0.bin.part2 incomplete: 2004/2000 bytes"},
        {"from the wrong place",
         1300,
         [](TlsConnection& c, const std::string& part) {
             // With 1300 bytes present the client asks from 300 on, but this answer starts at 0.
             // Appending it would shift the bytes, so the part is asked for again without a range.
             c.answer(206, part, {"Content-Range: bytes 0-999/1000"});
         },
         {"part2 bytes=300-", "part2 -", "part3 -"},
         "ggml-tiny-q8_0.bin.part2 answered from the wrong place: asked for the bytes from 300 "
         "on, got Content-Range \"bytes 0-999/1000\""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The case before left a complete file here, which would satisfy the check of the
        // installed bytes even if this download wrote nothing.
        fs::remove(model_file(kBuildId));
        // When `present` is 0 this leaves an empty partial file, and part 1 is then requested
        // without a range.
        testing_support::write_file(partial_file(kBuildId), content_.substr(0, test.present));
        // Without the reset, n would go on from the last case and the spoiled first answer would
        // not be given again.
        for (auto& count : served_)
            count = 0;
        serve_parts([&](const SeenRequest&, TlsConnection& connection, std::size_t part, int n) {
            // Part indexes count from 0, so 1 is part 2. Returning false lets serve_parts send the
            // sound bytes.
            if (part != 1 || n != 1)
                return false;
            test.first_answer(connection, part_bytes_[1]);
            return true;
        });
        auto mark = ProcessLog::get().mark();
        auto downloaded = download_build();
        ASSERT_TRUE(downloaded.ok()) << downloaded.error().chain();

        EXPECT_EQ(fetched(), test.fetched);
        EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
        auto warnings = ProcessLog::get().messages(mark, "WARN");
        ASSERT_EQ(warnings.size(), 1u);
        // Only the start is compared, since the cut-short case goes on with the connection's own
        // error text.
        EXPECT_TRUE(
            warnings[0].starts_with("build download attempt 2/4 (retrying in 1s): " + test.warning))
            << warnings[0];
    }
}

TEST_F(BuildDownload, AServerIgnoringTheRangeSendsThePartAgainWhole) {
    // Used instead of serve_parts because this server must answer 200 with the whole part even
    // when a range is asked for.
    serve([this](const SeenRequest& request, TlsConnection& connection) {
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            if (request.target == "/models/" + part_names_[i])
                connection.answer(200, part_bytes_[i]);
        }
    });
    testing_support::write_file(partial_file(kBuildId), content_.substr(0, 1300));
    auto downloaded = download_build();
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().chain();
    // Part 2 is requested once only: the 200 answer replaces the 300 bytes already there and needs
    // no second attempt.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"part2 bytes=300-", "part3 -"}));
    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
}

TEST_F(BuildDownload, AClientErrorForAPartEndsTheDownloadAtOnce) {
    for (int status : {404, 416}) {
        SCOPED_TRACE(status);
        for (auto& count : served_)
            count = 0;
        // Refuses part 2 however often it is asked for, so a single request for it in the list
        // below means that no retry took place.
        serve_parts([&](const SeenRequest&, TlsConnection& connection, std::size_t part, int) {
            if (part != 1)
                return false;
            connection.answer(status, "");
            return true;
        });
        auto downloaded = download_build();
        ASSERT_FALSE(downloaded.ok());
        EXPECT_EQ(downloaded.error().chain(),
                  "build download rejected: HTTP " + std::to_string(status) +
                      (status == 404 ? " Not Found" : " Range Not Satisfiable") +
                      " for ggml-tiny-q8_0.bin.part2");
        EXPECT_EQ(fetched(), (std::vector<std::string>{"part1 -", "part2 -"}));
        // What was sound stays for the next download.
        EXPECT_TRUE(engine_test::same_bytes(testing_support::read_file(partial_file(kBuildId)),
                                            content_.substr(0, 1000)));
        // The next status expects a request for part 1 again, which a kept partial file would make
        // needless.
        fs::remove(partial_file(kBuildId));
    }
}

TEST_F(BuildDownload, AJoinedFileThatDoesNotMatchIsDiscardedNotRetried) {
    whole_digest_ = sha256_of("something else");
    // The constructor has already filled build_, so the wrong digest is set there too. The digests
    // of the parts stay right: each part passes and only the joined file fails.
    build_.sha256 = whole_digest_;
    serve_parts();
    auto downloaded = download_build();
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().chain(),
              "the downloaded tiny-q8_0 does not match its checksum; nothing was installed");
    // One request a part: once every part has matched, fetching again could not mend the mismatch.
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_FALSE(fs::exists(partial_file(kBuildId)));
    EXPECT_FALSE(fs::exists(model_file(kBuildId)));
}

TEST_F(BuildDownload, APartialFileLongerThanTheBuildIsStartedAfresh) {
    serve_parts();
    testing_support::write_file(partial_file(kBuildId), content_ + "extra");
    auto mark = ProcessLog::get().mark();
    auto downloaded = download_build();
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().chain();
    EXPECT_TRUE(engine_test::same_bytes(installed(), content_));
    // Discarding the 2705-byte file uses up the first attempt, so the download proper runs as
    // attempt 2 of 4.
    EXPECT_EQ(ProcessLog::get().messages(mark, "WARN"),
              (std::vector<std::string>{"build download attempt 2/4 (retrying in 1s): discarded "
                                        "an oversized partial build download"}));
}

TEST_F(BuildDownload, ABuildWithoutItsDigestsIsNeverDownloaded) {
    serve_parts();
    build_.sha256 = "";
    auto downloaded = download_build();
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().chain(),
              "the tiny-q8_0 build cannot be verified: this program was built without its "
              "checksums");
    // The server stands ready with all parts, so an empty list shows that the refusal comes before
    // any request.
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(fs::exists(partial_file(kBuildId)));
}

TEST_F(BuildDownload, TheCommandDownloadsABuildByItsId) {
    serve_parts();
    auto build = engine::faster_build_by_id("ivrit-ai-large-v3-turbo-q8_0");
    ASSERT_TRUE(build);
    // With digests present the refusal expected below would not come, so the test applies only to
    // a program built without them.
    if (!build->sha256.empty())
        GTEST_SKIP() << "this program was built with the builds' digests";
    EXPECT_EQ(download("ivrit-ai-large-v3-turbo-q8_0").value,
              engine_test::command_error("internal_error",
                                         "the ivrit-ai-large-v3-turbo-q8_0 build cannot be "
                                         "verified: this program was built without its "
                                         "checksums"));
}

TEST_F(BuildDownload, ProgressComesHalfASecondApartWithinAPart) {
    serve_parts([](const SeenRequest&, TlsConnection& connection, std::size_t part, int n) {
        if (part != 1 || n != 1)
            return false;
        connection.head(200, {"Content-Length: 1000"});
        // Four pieces of 250 bytes make up the promised 1000. The 600 ms pause before each is
        // longer than the half second between events, so each piece can earn an event of its own.
        for (int piece = 0; piece < 4; ++piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            connection.send(std::string(250, 'p'));
        }
        return true;
    });
    // Part 2 arrives as 'p's: the corrupt part is fetched again, as usual.
    auto downloaded = download_build();
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().chain();
    std::vector<std::uint64_t> counts;
    for (const auto& event : progress()) {
        EXPECT_EQ(event["totalBytes"], 2700);
        counts.push_back(event["downloadedBytes"]);
    }
    // The paced pieces of part 2 are reported as they come (the part's start
    // restarts the clock), in order and at most one event a piece; a client
    // the machine starves may read two pieces at once, so one may be skipped,
    // but never all but the last. The end sends the whole size.
    std::vector<std::uint64_t> within_part;
    // Counts are of the joined file, so part 2 lies above 1000 and up to 2000: 1250, 1500, 1750
    // and 2000 are the values its pieces can give.
    std::copy_if(counts.begin(), counts.end(), std::back_inserter(within_part),
                 [](std::uint64_t count) { return count > 1000 && count <= 2000; });
    // Sorted with no equal neighbours means strictly rising: a repeated or falling count fails.
    EXPECT_TRUE(std::is_sorted(within_part.begin(), within_part.end()) &&
                std::adjacent_find(within_part.begin(), within_part.end()) == within_part.end())
        << ::testing::PrintToString(counts);
    EXPECT_GE(within_part.size(), 2u) << ::testing::PrintToString(counts);
    // An event falls on the end of a piece: 1500 - 1000 = 500 passes, while 1300 would leave 50
    // and fail.
    for (auto count : within_part)
        EXPECT_EQ((count - 1000) % 250, 0u) << ::testing::PrintToString(counts);
    EXPECT_EQ(counts.back(), 2700u);
}

TEST(FileDigest, HashesExactlyTheRangeAskedFor) {
    testing_support::TempDir tmp;
    std::string bytes = engine_test::pattern_bytes(3 * 1024 * 1024 + 5);
    testing_support::write_file(tmp / "f", bytes);
    EXPECT_EQ(*engine::sha256_file_range(tmp / "f", 0, bytes.size()), sha256_of(bytes));
    // A range from the middle, ending at byte 2098152 of 3145733: a hash that took in bytes before
    // or after it would differ.
    EXPECT_EQ(*engine::sha256_file_range(tmp / "f", 1000, 2 * 1024 * 1024),
              sha256_of(std::string_view(bytes).substr(1000, 2 * 1024 * 1024)));
    // An empty range is no error; it gives the digest of no bytes.
    EXPECT_EQ(*engine::sha256_file_range(tmp / "f", 7, 0), sha256_of(""));

    // Starting at 10 with the full length asks for 10 bytes past the end. That must be an error,
    // not the digest of the shorter stretch that could be read.
    auto short_file = engine::sha256_file_range(tmp / "f", 10, bytes.size());
    ASSERT_FALSE(short_file.ok());
    EXPECT_EQ(short_file.error().chain(), (tmp / "f").string() + " ended early");
    EXPECT_FALSE(engine::sha256_file_range(tmp / "missing", 0, 1).ok());
}

}  // namespace
