/*
 * Checks three conversions of text from the desktop: POSIX locale names into hyphenated ones,
 * environment variables into the interface language, and dropped URIs into local paths. The
 * environment test sets the process's own variables, each step building on the one before.
 */
#include "platform/locale.h"
#include "platform/drop_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Locale, PosixLocalesBecomeLocaleNames) {
    struct Case {
        const char* posix;
        const char* name;
    };
    // The encoding is dropped; "@latin" becomes the script Latn, while "@euro" vanishes. Names of
    // the wrong shape give an empty string.
    for (const Case& c : {Case{"en_US.UTF-8", "en-US"}, Case{"de_AT", "de-AT"}, Case{"fr", "fr"},
                          Case{"pt_BR.utf8@euro", "pt-BR"}, Case{"sr_RS@latin", "sr-Latn-RS"},
                          Case{"es_419.UTF-8", "es-419"}, Case{"fil_PH", "fil-PH"}, Case{"C", ""},
                          Case{"POSIX", ""}, Case{"C.UTF-8", ""}, Case{"", ""}, Case{"en_USA", ""},
                          Case{"e1_US", ""}}) {
        EXPECT_EQ(platform::locale_name_from_posix(c.posix), c.name) << c.posix;
    }
}

TEST(Locale, FollowsTheEnvironmentInItsOrder) {
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "de_AT.UTF-8", 1);
    EXPECT_EQ(platform::ui_language(), "de_AT.UTF-8");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(platform::ui_language(), "C");
    // The first entry of the list wins, over the LANG still set above.
    setenv("LANGUAGE", "fr_CA:en", 1);
    unsetenv("LC_ALL");
    EXPECT_EQ(platform::ui_language(), "fr_CA");
}

TEST(DropPaths, LocalFilesOnlyDecoded) {
    EXPECT_EQ(platform::local_paths_from_uris(
                  {"file:///home/u/My%20Talk.wav", "file://localhost/tmp/a.mp3",
                   "file://otherhost/tmp/b.mp3", "https://x.org/c.mp3", "not a uri"}),
              (std::vector<std::string>{"/home/u/My Talk.wav", "/tmp/a.mp3"}));
}

}  // namespace
