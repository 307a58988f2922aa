/*
 * Steps the AirDrop mode, computes how far a track has played, and translates between the status
 * fields and one byte of flags. `flags` and `fromWire` mirror each other, so a flag added to one
 * must be added to the other with the same bit and the same sense.
 */
#include "touchbar/wire/TouchBarState.h"

AirDropMode next(AirDropMode mode) {
    switch (mode) {
        case AirDropMode::off:
            return AirDropMode::contactsOnly;
        case AirDropMode::contactsOnly:
            return AirDropMode::everyone;
        case AirDropMode::everyone:
            return AirDropMode::off;
    }
    return AirDropMode::off;
}

double MusicPlayback::progress() const {
    // Written as a negated comparison so that a NaN duration also gives 0; it also rules out a
    // division by zero.
    if (!(durationSec > 0.5)) return 0;
    double fraction = elapsedSec / durationSec;
    // Catches a negative elapsed time as well as NaN. Past the end the result is capped: 250 s of
    // a 200 s track is 1.25 and becomes 1.
    if (!(fraction > 0)) return 0;
    return fraction > 1 ? 1 : fraction;
}

uint8_t TouchBarState::flags() const {
    uint8_t bits = 0;
    if (wifiOn) bits |= wifiBit;
    if (bluetoothOn) bits |= bluetoothBit;
    if (dndOn) bits |= dndBit;
    if (weatherValid) bits |= weatherValidBit;
    // The one inverted flag: Wi-Fi on at night with all else off gives 0x01 | 0x10 = 0x11, and
    // `fromWire` reads day from the bit being clear.
    if (!weatherIsDay) bits |= nightBit;
    if (canSeek) bits |= canSeekBit;
    if (systemMuted) bits |= systemMutedBit;
    return bits;
}

TouchBarState TouchBarState::fromWire(uint8_t flags, AirDropMode airDrop, uint8_t weatherCode, double temperatureC,
                                      std::string cityName, std::string activeFocusMode, int64_t humidity,
                                      double windKph, double apparentC, std::vector<WeatherDay> forecast,
                                      MusicPlayback playback, UniversalControlState universalControl) {
    TouchBarState state;
    state.wifiOn = (flags & wifiBit) != 0;
    state.bluetoothOn = (flags & bluetoothBit) != 0;
    state.dndOn = (flags & dndBit) != 0;
    state.airDrop = airDrop;
    state.weatherCode = weatherCode;
    state.temperatureC = temperatureC;
    state.weatherValid = (flags & weatherValidBit) != 0;
    state.cityName = std::move(cityName);
    state.activeFocusMode = std::move(activeFocusMode);
    state.weatherIsDay = (flags & nightBit) == 0;
    state.canSeek = (flags & canSeekBit) != 0;
    state.humidity = humidity;
    state.windKph = windKph;
    state.apparentC = apparentC;
    state.forecast = std::move(forecast);
    state.playback = std::move(playback);
    state.systemMuted = (flags & systemMutedBit) != 0;
    state.universalControl = universalControl;
    return state;
}
