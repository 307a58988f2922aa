/*
 * Builds the placeholder's three lines: name and state pass through unchanged, and the fingerprint
 * is set into a text by LMFormat.
 */
#include "app/PanelPlaceholderModel.h"

#include "l10n/LMText.h"

PanelPlaceholderModel PanelPlaceholderModel::make(const std::string& macName,
                                                  const std::string& stateLine,
                                                  const std::string& fingerprint) {
    return {macName, stateLine, LMFormat("指纹：%@", {fingerprint})};
}
