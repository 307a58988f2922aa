#pragma once

#include <memory>

#include "ui/panel/PanelServices.h"

class MacTransferStore;
class PanelModel;
namespace update {
class MacUpdateChecker;
}

// The menu-bar panel's neighbours: the app's real services behind the panel's seam.

// The one set of services every panel content calls; lives for the process.
PanelServices& panelServices();
// A fresh model for a new panel content, on the main queue.
std::shared_ptr<PanelModel> makePanelModel();

// What the panel shows of the update checker and of the transfer store, as read now.
PanelServices::UpdateState panelUpdateState(update::MacUpdateChecker& checker);
PanelServices::TransferSummary panelTransferSummary(MacTransferStore& store);
