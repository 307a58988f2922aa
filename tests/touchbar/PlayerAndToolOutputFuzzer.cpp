// Feeds arbitrary bytes to what the strip reads from other programs: the radio tools' output,
// a preference text, and a media player's bus name and desktop entry. Nothing may crash; a
// flattened text never holds a line break or a tab, and keeps its length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "touchbar/NowPlayingService.h"
#include "touchbar/TouchBarProbes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)TouchBarProbes::parseRadioWifi(text);
    (void)TouchBarProbes::parseRfkillBluetooth(text);
    (void)TouchBarProbes::parseDiscoverableMode(platform::PreferenceValue(text));

    const std::string flat = NowPlayingService::flattened(text);
    if (flat.size() != text.size() || flat.find_first_of("\r\n\t") != std::string::npos) std::abort();

    const size_t cut = text.find('\0');
    platform::MediaPlayerState player;
    player.busName = "org.mpris.MediaPlayer2." + text.substr(0, cut);
    player.desktopEntry = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    (void)NowPlayingService::playerBundleID(player, [&](const std::string& entry) -> std::optional<std::string> {
        if (entry.size() % 2) return entry;
        return std::nullopt;
    });
    (void)NowPlayingService::describe(text);
    return 0;
}
