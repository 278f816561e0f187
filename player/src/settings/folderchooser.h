#pragma once
// The folder chooser of the export and screenshot settings.
#include <string>

class QString;
class QWidget;

// Asks for a folder (folders only, Qt's own dialog). Empty when cancelled; otherwise the folder's
// canonical path with a trailing '/' (none after the root), in native separators.
std::string ToCanonicalFolderPath(QWidget* parent, const QString& caption, const std::string& startFolder);
