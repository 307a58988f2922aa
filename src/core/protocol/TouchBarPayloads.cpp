/*
 * Converts Touch Bar snapshots and commands to payload bytes and back. The snapshot writer emits
 * its sections in a fixed order, and the reader walks them with running offsets, each section
 * starting where the previous one was found to end. When later bytes run out or a marker does not
 * match, the reader still builds a state, with defaults for what it did not keep. A command is an
 * action byte followed by at most one argument: a raw byte or a one-string list, with numbers sent
 * as decimal text. Writer and reader must change together, since position and two markers are what
 * tell the sections apart.
 */
#include "core/protocol/TouchBarPayloads.h"

#include <cmath>
#include <string>
#include <variant>

#include "core/protocol/WireEncoding.h"

using namespace TouchBarPayloads;

namespace {

// Merges several lambdas into one callable whose overload is picked by argument type, for use with
// std::visit.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Whole seconds, halves away from zero, clamped to what 16 bits hold. Not-a-number is 0.
uint16_t wholeSeconds(double seconds) {
    if (std::isnan(seconds)) return 0;
    // Clamped before the cast, because converting an out-of-range double to an integer is
    // undefined. 2.5 gives 3, and positive infinity gives 65535.
    const double rounded = std::round(seconds);
    if (rounded <= 0) return 0;
    if (rounded >= 65535) return 65535;
    return static_cast<uint16_t>(rounded);
}

// Clamps rather than wraps, so 300 is sent as 255 and not as 44.
uint8_t humidityByte(int64_t humidity) {
    if (humidity < 0) return 0;
    if (humidity > 255) return 255;
    return static_cast<uint8_t>(humidity);
}

// Where the writer's form of a string list would end: the start, the count byte and each
// string read. A string left out for bad UTF-8 is not counted, as the tablet's reader does.
size_t listEndFromItems(size_t offset, const wire::StringListRead& list) {
    // An absent list still counts as one byte here, so a 6-byte payload puts the city's end at 7,
    // past the payload.
    size_t end = offset + 1;
    for (const std::string& item : list.items) end += 2 + item.size();
    return end;
}

}  // namespace

void writeTouchBarState(const TouchBarState& state, ByteWriter& out) {
    // These four bytes and the two-byte temperature form the 6-byte head that the reader demands.
    out.u8(TouchBarState::wireVersion).u8(state.flags()).u8(platform::rawValue(state.airDrop)).u8(state.weatherCode);
    wire::appendTenths(state.temperatureC, out);
    wire::appendSingleString(state.cityName, out);
    wire::appendSingleString(state.activeFocusMode, out);

    out.u8(humidityByte(state.humidity));
    wire::appendTenths(state.windKph, out);
    wire::appendTenths(state.apparentC, out);
    // The count byte and the loop must share this capped number: for ten days the byte says 7 and
    // seven 5-byte records follow.
    const size_t days = std::min(state.forecast.size(), maxForecastDays);
    out.u8(static_cast<uint8_t>(days));
    for (size_t i = 0; i < days; ++i) {
        const WeatherDay& day = state.forecast[i];
        out.u8(day.code);
        wire::appendTenths(day.maxC, out);
        wire::appendTenths(day.minC, out);
    }

    const MusicPlayback& playback = state.playback;
    // Written even when playback is not valid, as the reader expects this marker directly after
    // the last day.
    out.u8(playbackMarker).boolean(playback.isPlaying).boolean(playback.valid);
    wire::appendStringList({playback.sourceBundleID, playback.title, playback.artist}, out);
    out.u16(wholeSeconds(playback.durationSec)).u16(wholeSeconds(playback.elapsedSec));

    out.u8(universalControlMarker).u8(platform::rawValue(state.universalControl));
}

LumaroResult<TouchBarState> readTouchBarState(std::span<const uint8_t> payload) {
    const size_t size = payload.size();
    // Six bytes reach to the end of the temperature, so the fixed indexes below need no checks of
    // their own.
    if (size < 6) return LumaroError::payloadTooShort(static_cast<int64_t>(size));

    const uint8_t flags = payload[1];
    // An unknown mode reads as off instead of failing the whole snapshot.
    const AirDropMode airDrop = platform::fromRaw<AirDropMode>(payload[2]).value_or(AirDropMode::off);
    const uint8_t weatherCode = payload[3];
    const double temperatureC = wire::readTenths(payload, 4);

    const wire::StringListRead city = wire::readStringListEnding(payload, 6);
    std::string cityName = city.items.empty() ? std::string() : city.items.front();
    const size_t o1 = listEndFromItems(6, city);

    std::string activeFocusMode;
    size_t o2 = o1;
    // Without a city list o1 lies past the payload. The focus name then stays empty and o2 keeps
    // that offset, which the length test below turns into a head-only state.
    if (size >= o1) {
        const wire::StringListRead focus = wire::readStringListEnding(payload, o1);
        if (!focus.items.empty()) activeFocusMode = focus.items.front();
        o2 = listEndFromItems(o1, focus);
    }

    // Captures by reference and moves the two names out, so it must run just once per call; each
    // return path below does so.
    auto build = [&](int64_t humidity, double windKph, double apparentC, std::vector<WeatherDay> forecast,
                     MusicPlayback playback, UniversalControlState universalControl) {
        return TouchBarState::fromWire(flags, airDrop, weatherCode, temperatureC, std::move(cityName),
                                       std::move(activeFocusMode), humidity, windKph, apparentC, std::move(forecast),
                                       std::move(playback), universalControl);
    };
    auto headOnly = [&] { return build(0, 0, 0, {}, {}, UniversalControlState::unknown); };

    // Humidity, two 16-bit values and the day count make up the 6 bytes needed before a day can be
    // read.
    if (size < o2 + 6) return headOnly();

    const int64_t humidity = payload[o2];
    const double windKph = wire::readTenths(payload, o2 + 1);
    const double apparentC = wire::readTenths(payload, o2 + 3);
    const size_t announcedDays = payload[o2 + 5];
    std::vector<WeatherDay> forecast;
    size_t p = o2 + 6;
    // Stops at the announced count or at the first incomplete 5-byte day, leaving p there. With
    // two days announced and 8 bytes left, one day is read and p points at the 3 spare bytes,
    // which must then begin with the playback marker. p never passes size, so the unsigned
    // subtraction cannot wrap.
    while (forecast.size() < announcedDays && size - p >= 5) {
        forecast.push_back(WeatherDay{payload[p], wire::readTenths(payload, p + 1), wire::readTenths(payload, p + 3)});
        p += 5;
    }

    if (p == size) {
        return build(humidity, windKph, apparentC, std::move(forecast), {}, UniversalControlState::unknown);
    }
    // Something other than the playback section after the days: the weather block cannot be
    // trusted either.
    if (payload[p] != playbackMarker) return headOnly();

    const size_t q = p + 1;
    MusicPlayback playback;
    size_t e = q;
    if (q < size) {
        const bool isPlaying = payload[q] != 0;
        const bool valid = q + 1 < size && payload[q + 1] != 0;
        // Unlike the two lists above, the offset after this one comes from the bytes actually
        // walked. q + 2 may lie past the payload; the list is then empty, its end is q + 2, and
        // the next test leaves playback at its defaults.
        wire::StringListRead texts = wire::readStringListEnding(payload, q + 2);
        const size_t r = texts.end;
        if (r <= size && size - r >= 4) {
            // Pads missing texts with empty ones and drops extras, so that indexes 0 to 2 exist.
            texts.items.resize(3);
            playback = MusicPlayback{valid,
                                     std::move(texts.items[0]),
                                     std::move(texts.items[1]),
                                     std::move(texts.items[2]),
                                     static_cast<double>(wire::readUInt16(payload, r)),
                                     static_cast<double>(wire::readUInt16(payload, r + 2)),
                                     isPlaying};
            e = r + 4;
        }
    }

    UniversalControlState universalControl = UniversalControlState::unknown;
    // e lies past the playback section when that was complete, otherwise directly behind its
    // marker.
    if (e < size && payload[e] == universalControlMarker && e + 1 < size) {
        universalControl =
            platform::fromRaw<UniversalControlState>(payload[e + 1]).value_or(UniversalControlState::unknown);
    }
    return build(humidity, windKph, apparentC, std::move(forecast), std::move(playback), universalControl);
}

void writeTouchBarCommand(const TouchBarCommand& command, ByteWriter& out) {
    out.u8(command.actionByte());
    // The generic lambda takes the commands without an argument, leaving just the action byte. It
    // would also accept a new command type that has one: that compiles, but the argument is not
    // written until the type gets its own lambda here.
    std::visit(
        Overloaded{
            [&](const TouchBarCommand::OpenApp& c) { wire::appendSingleString(c.bundleID, out); },
            [&](const TouchBarCommand::TileWindow& c) { out.u8(platform::rawValue(c.action)); },
            [&](const TouchBarCommand::SetFocusMode& c) { wire::appendSingleString(c.identifier, out); },
            [&](const TouchBarCommand::MediaLove& c) { wire::appendSingleString(rawValue(c.source), out); },
            [&](const TouchBarCommand::MediaVolume& c) { wire::appendSingleString(std::to_string(c.percent), out); },
            [&](const TouchBarCommand::MediaSeek& c) { wire::appendSingleString(std::to_string(c.permille), out); },
            [&](const TouchBarCommand::WindowExpose& c) { out.u8(platform::rawValue(c.action)); },
            [](const auto&) {},
        },
        command.value());
}

LumaroResult<TouchBarCommand> readTouchBarCommand(std::span<const uint8_t> payload) {
    const auto found = static_cast<int64_t>(payload.size());
    if (payload.empty()) return LumaroError::payloadTooShort(found);
    const uint8_t action = payload[0];
    // Checked before any argument, so an unknown action is reported as such whatever follows it.
    // Commands without an argument return on the next line, and bytes after their action are
    // ignored.
    if (!TouchBarCommand::isActionByte(action)) return LumaroError::unknownCommandAction(action);
    if (auto plain = TouchBarCommand::withoutArgument(action)) return *plain;

    // Gives nothing both when the list is missing and when none of its strings is valid UTF-8.
    auto firstString = [&]() -> std::optional<std::string> {
        wire::StringListRead list = wire::readStringListEnding(payload, 1);
        if (list.items.empty()) return std::nullopt;
        return std::move(list.items.front());
    };
    auto argumentByte = [&]() -> std::optional<uint8_t> {
        if (payload.size() < 2) return std::nullopt;
        return payload[1];
    };

    switch (action) {
        case TouchBarCommand::OpenApp::wireByte:
        case TouchBarCommand::SetFocusMode::wireByte: {
            auto text = firstString();
            if (!text) return LumaroError::payloadTooShort(found);
            if (action == TouchBarCommand::OpenApp::wireByte) {
                return TouchBarCommand(TouchBarCommand::OpenApp{std::move(*text)});
            }
            return TouchBarCommand(TouchBarCommand::SetFocusMode{std::move(*text)});
        }
        case TouchBarCommand::TileWindow::wireByte: {
            auto byte = argumentByte();
            if (!byte) return LumaroError::payloadTooShort(found);
            auto tile = platform::fromRaw<TileAction>(*byte);
            // The error carries the argument byte here, not the action byte.
            if (!tile) return LumaroError::unknownCommandAction(*byte);
            return TouchBarCommand(TouchBarCommand::TileWindow{*tile});
        }
        case TouchBarCommand::WindowExpose::wireByte: {
            auto byte = argumentByte();
            if (!byte) return LumaroError::payloadTooShort(found);
            auto expose = platform::fromRaw<WindowExposeAction>(*byte);
            if (!expose) return LumaroError::unknownCommandAction(*byte);
            return TouchBarCommand(TouchBarCommand::WindowExpose{*expose});
        }
        case TouchBarCommand::MediaLove::wireByte: {
            // This command does not fail on its argument: a missing, badly encoded or unknown
            // source becomes appleMusic.
            auto source = musicSourceFromRaw(firstString().value_or(std::string()));
            return TouchBarCommand(TouchBarCommand::MediaLove{source.value_or(MusicSource::appleMusic)});
        }
        case TouchBarCommand::MediaVolume::wireByte:
        case TouchBarCommand::MediaSeek::wireByte: {
            auto text = firstString();
            auto number = text ? wire::decimalInteger(*text) : std::nullopt;
            if (!number) return LumaroError::payloadTooShort(found);
            if (action == TouchBarCommand::MediaVolume::wireByte) {
                return TouchBarCommand(TouchBarCommand::MediaVolume{*number});
            }
            // Both ends are allowed: 1000 passes, while 1001 gives payloadTooShort, the same error
            // as text that is not a number.
            if (*number < 0 || *number > 1000) return LumaroError::payloadTooShort(found);
            return TouchBarCommand(TouchBarCommand::MediaSeek{*number});
        }
        default:
            break;
    }
    // Every byte below the case count is handled above.
    return LumaroError::unknownCommandAction(action);
}
