#pragma once

#include <memory>

#include "platform/Notifications.h"

class QTranslator;

namespace lumaro::qt {

// Qt's own texts (the file dialogs' labels, the text fields' menus, the standard buttons) in
// the language LMText shows: Qt's Chinese translation while the app is Chinese, Qt's built-in
// English otherwise; swapped again on every language change, with the default locale that Qt
// formats dates and sizes in. GUI thread, after QApplication.
class QtTranslations {
public:
    explicit QtTranslations(platform::NotificationCenter& notifications);
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Loads the translations for the language in effect now; false when Chinese is in effect and
    // Qt's translation could not be read (Qt's English stays, with one log line).
    bool apply();

private:
    std::unique_ptr<QTranslator> translator_;
    std::unique_ptr<QTranslator> fallback_;
    bool installed_ = false;
    platform::Subscription watch_;
};

}  // namespace lumaro::qt
