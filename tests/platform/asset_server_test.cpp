/*
 * Checks that an asset server answers a known path with the exact contents of its file, the right
 * type and, for HTML, a single policy header, and any other path with 404 and no headers. Each
 * request gets a fresh server built from the same table and policy, so nothing carries over
 * between cases. The type lookup by extension is tested by itself.
 */
#include "platform/asset_server.h"
#include "platform/mime_types.h"
#include "support/build_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace probe {
// Must hold the same contents as the files under kPages, since served bodies are compared with
// those.
platform::AssetTable pages();
}

namespace {

const std::string kPages = testing_support::source_dir().string() + "/tests/e2e/pages";

platform::AssetServer server() {
    return platform::AssetServer(probe::pages(), "default-src 'self'");
}

TEST(AssetServer, ServesEachFileDecompressedWithItsTypeAndThePolicyOnPagesOnly) {
    struct Case {
        std::string path;
        std::string file;
        std::string type;
        bool has_policy;
    };
    for (const Case& c : std::vector<Case>{
             {"/index.html", "index.html", "text/html", true},
             {"/", "index.html", "text/html", true},
             {"/probe.js", "probe.js", "text/javascript", false},
             {"/style.css", "style.css", "text/css", false},
         }) {
        SCOPED_TRACE(c.path);
        auto response = server().serve(c.path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, c.type);
        EXPECT_EQ(response.body, testing_support::read_file(kPages + "/" + c.file));
        if (c.has_policy) {
            // Stops before headers[0] is read from an empty list.
            ASSERT_EQ(response.headers.size(), 1u);
            EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
            EXPECT_EQ(response.headers[0].second, "default-src 'self'");
        } else {
            EXPECT_TRUE(response.headers.empty());
        }
    }
}

TEST(AssetServer, AnswersNotFoundForAnyOtherPath) {
    // Matching is exact: another case, a trailing, missing or doubled slash, or a parent step
    // makes a path unknown.
    for (const char* path : {"/missing.js", "/Index.html", "/index.html/", "index.html",
                             "/../index.html", "/assets/", "//index.html"}) {
        SCOPED_TRACE(path);
        auto response = server().serve(path);
        EXPECT_EQ(response.status, 404);
        EXPECT_TRUE(response.headers.empty());
    }
}

TEST(MimeTypes, ExactTypesByExtensionAndOctetStreamOtherwise) {
    struct Case {
        const char* path;
        const char* type;
    };
    // Extensions match in either case ("/a.MJS"), and a dot in a folder's name does not count
    // ("/dir.js/file").
    for (const Case& c :
         {Case{"/assets/index-AbC.js", "text/javascript"}, Case{"/a.MJS", "text/javascript"},
          Case{"/fonts/inter.css", "text/css"}, Case{"/fonts/inter-latin.woff2", "font/woff2"},
          Case{"/icon.svg", "image/svg+xml"}, Case{"/icon.png", "image/png"},
          Case{"/x.json", "application/json"}, Case{"/noextension", "application/octet-stream"},
          Case{"/dir.js/file", "application/octet-stream"},
          Case{"/archive.tar.gz", "application/octet-stream"}}) {
        EXPECT_EQ(platform::mime_type_for(c.path), c.type) << c.path;
    }
}

}  // namespace
