/*
 * Builds the time label of a transcript entry with ICU calendars and formatters. One calendar is
 * made per call and handed through the day helpers, which move it to other times, so each step
 * sets its time before using it. The label is chosen from the nearest case outwards: today,
 * yesterday, weekday, then full date. If no calendar can be made, the label is empty and no two
 * times count as the same day.
 */
#include "transfer/TransferPresentation.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <memory>

#include "l10n/LMText.h"

namespace {

constexpr double msPerSecond = 1000.0;

std::unique_ptr<icu::Calendar> makeCalendar(const TransferCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar below adopts this zone and deletes it, so it must not be freed here. ICU
    // answers an unknown name with a zone that behaves as GMT, not with null.
    icu::TimeZone* zone = calendar.timeZone.empty()
                              ? icu::TimeZone::createDefault()
                              : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(calendar.timeZone));
    auto result = std::make_unique<icu::GregorianCalendar>(zone, icu::Locale("zh_CN"), status);
    if (U_FAILURE(status)) return nullptr;
    return result;
}

// A new formatter on every call, in zh_CN, on the calendar and its zone.
std::string format(const char* pattern, double at, const icu::Calendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat formatter(icu::UnicodeString::fromUTF8(pattern), icu::Locale("zh_CN"), status);
    if (U_FAILURE(status)) return {};
    // The formatter takes a copy of the calendar, so formatting leaves the caller's calendar where
    // it was.
    formatter.setCalendar(calendar);
    icu::UnicodeString text;
    formatter.format(at * msPerSecond, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The start of the day that holds `at`, in milliseconds; nothing when the calendar fails.
std::optional<UDate> startOfDay(icu::Calendar& calendar, UDate at) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(at, status);
    // Clearing the clock fields in local time, rather than rounding the milliseconds, finds
    // midnight in the calendar's own zone.
    calendar.set(UCAL_HOUR_OF_DAY, 0);
    calendar.set(UCAL_MINUTE, 0);
    calendar.set(UCAL_SECOND, 0);
    calendar.set(UCAL_MILLISECOND, 0);
    const UDate start = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return start;
}

bool sameDay(icu::Calendar& calendar, UDate a, UDate b) {
    const auto dayA = startOfDay(calendar, a);
    const auto dayB = startOfDay(calendar, b);
    return dayA && dayB && *dayA == *dayB;
}

}  // namespace

namespace TransferTimeText {

bool isSameDay(double a, double b, const TransferCalendar& calendar) {
    auto cal = makeCalendar(calendar);
    return cal && sameDay(*cal, a * msPerSecond, b * msPerSecond);
}

std::string string(double at, const platform::Clock& systemClock, std::optional<double> now,
                   const TransferCalendar& calendar) {
    auto cal = makeCalendar(calendar);
    if (!cal) return {};
    const UDate t = at * msPerSecond;
    const UDate system = systemClock.wallTime() * msPerSecond;
    const UDate reference = now.value_or(systemClock.wallTime()) * msPerSecond;
    const std::string time = format("HH:mm", at, *cal);
    if (sameDay(*cal, t, system)) return time;

    UErrorCode status = U_ZERO_ERROR;
    if (const auto today = startOfDay(*cal, system)) {
        cal->setTime(*today, status);
        // One calendar day back, not 24 hours, so the step stays right across a day of 23 or 25
        // hours.
        cal->add(UCAL_DATE, -1, status);
        const UDate yesterday = cal->getTime(status);
        if (U_SUCCESS(status) && sameDay(*cal, t, yesterday)) return LMFormat("昨天 %@", {time});
    }

    std::optional<int32_t> days;
    const auto fromDay = startOfDay(*cal, t);
    const auto toDay = startOfDay(*cal, reference);
    if (fromDay && toDay) {
        // ICU calls do nothing when handed a failed status, so an error from the yesterday step
        // must not carry over.
        status = U_ZERO_ERROR;
        cal->setTime(*fromDay, status);
        // Counts whole days from the entry's midnight to the reference's: from the 3rd to the 10th
        // is 7 and still shows a weekday, to the 11th is 8 and shows the date. The call also moves
        // the calendar forward.
        const int32_t difference = cal->fieldDifference(*toDay, UCAL_DATE, status);
        if (U_SUCCESS(status)) days = difference;
    }
    if (!days || *days > 7) return format(LMText("MM月dd日 HH:mm").c_str(), at, *cal);

    static constexpr const char* weekdays[] = {LMShown("周日 %@"), LMShown("周一 %@"), LMShown("周二 %@"),
                                               LMShown("周三 %@"), LMShown("周四 %@"), LMShown("周五 %@"),
                                               LMShown("周六 %@")};
    status = U_ZERO_ERROR;
    cal->setTime(t, status);
    const int32_t weekday = cal->get(UCAL_DAY_OF_WEEK, status);
    // ICU numbers Sunday 1, so Sunday becomes index 0 and Saturday 6. The clamp keeps the index
    // inside the table even if the lookup failed.
    const int index = std::clamp(weekday - 1, 0, 6);
    return LMFormat(weekdays[index], {time});
}

}  // namespace TransferTimeText
