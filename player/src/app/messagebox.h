#pragma once
// The start-up's own dialogs: the message box and the password prompt of a self-playing file.
#include <array>
#include <cstdint>

class QString;

enum class MessageIcon : int { Information = 1, Warning = 2, Critical = 3 };

// A modal box titled with the application title. On the offscreen platform nobody could close
// it, so the text goes to standard error instead.
void ShowMessageBox(MessageIcon icon, const QString& text);

// The application title: the settings' AppTitle, or else the product name.
QString StartupAppTitle();

enum class PasswordAnswer {
    Right,      // the digest of the text matches
    Cancelled,  // the dialog was cancelled, or the text was empty
    Wrong,      // told the user in a box
    NoDisplay,  // no dialog can be shown here; told on standard error
};

// Asks for the password of a protected self-playing file and checks it against `digest`.
PasswordAnswer AskEmbeddedVideoPassword(const std::array<uint8_t, 16>& digest);
