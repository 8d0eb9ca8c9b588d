// Writes the application's icons as PNG files into a folder: 32 x 32,
// 128 x 128 and the double-density 128 x 128 (256 pixels), drawn by the same
// code as the tray's and the windows' icon.
//
//     orvel-icons OUTPUT_FOLDER
#include "platform/tray/tray_images.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvel-icons OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "orvel-icons: cannot create %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return 1;
    }
    struct Icon {
        const char* name;
        int size;
    };
    for (const Icon& icon :
         {Icon{"32x32.png", 32}, Icon{"128x128.png", 128}, Icon{"128x128@2x.png", 256}}) {
        if (auto written = platform::tray::write_app_icon(folder / icon.name, icon.size);
            !written) {
            std::fprintf(stderr, "orvel-icons: %s\n", written.error().display().c_str());
            return 1;
        }
    }
    return 0;
}
