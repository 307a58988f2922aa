#pragma once

#include <memory>

class PanelModel;
class PanelServices;

// The menu-bar panel's neighbours: the app's real services behind the panel's seam.

// The one set of services every panel content calls; lives for the process.
PanelServices& panelServices();
// A fresh model for a new panel content, on the main queue.
std::shared_ptr<PanelModel> makePanelModel();
