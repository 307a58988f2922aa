#pragma once

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace lumaro::qt {

// The transfer window's file dialogs: Qt's own (never the desktop's, whose portal may not
// answer), modal on the panel when there is one, else on the whole application, and no larger
// than the screen's free area. Each answers once, on the GUI thread, when the user accepts or
// cancels. The dialogs are children of the parent named "transferSaveDialog",
// "transferFolderDialog" and "transferFilesDialog", so a test can find one and answer it.
class TransferDialogs {
public:
    using Done = std::function<void(std::optional<std::string>)>;
    using DoneMany = std::function<void(std::vector<std::string>)>;

    // Save one file under a suggested name, in `folder`; choosing an existing file asks first.
    static void saveFile(QWidget* parent, const std::string& folder, const std::string& suggestedName, Done done);
    // One folder; `prompt` labels the accept button, `message` is the title.
    static void chooseFolder(QWidget* parent, const std::string& folder, const std::string& prompt,
                             const std::string& message, Done done);
    // Several files to send.
    static void chooseFiles(QWidget* parent, const std::string& folder, const std::string& prompt,
                            const std::string& message, DoneMany done);
};

}  // namespace lumaro::qt
