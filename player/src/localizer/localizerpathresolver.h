#pragma once
// Where the translation files are: the folder "Languages64/<culture>" beside the nearest
// "product.json" at or above the program folder.
#include <filesystem>
#include <string>
#include <vector>

#include "localizer/localizer.h"

class QLocalizerPathResolver final : public IQLocalizerPathResolver {
public:
    // The program's folder and the user's language; the file name is not used.
    QString GetPath(const QString& fileName) const override;
};

// The program folder, then up to three of its ancestors, nearest first: the first that holds a
// regular file "product.json". Empty when none does.
std::filesystem::path FindProductJsonFolder(const std::filesystem::path& folder);

// The text "appSettings" / "Culture" of the folder's "product.json"; empty when the file cannot be
// read or parsed, or the value is missing, not text, or not the name of one folder.
std::string ReadProductCulture(const std::filesystem::path& productFolder);

// "<product folder>/Languages64/<culture>"; an empty culture gives "Languages64" itself.
std::filesystem::path MakeLanguageFolder(const std::filesystem::path& productFolder, const std::string& culture);

// The user's languages, most wanted first: the entries of LANGUAGE, then the messages locale
// (LC_ALL, else LC_MESSAGES, else LANG). "C" and "POSIX" name no language.
std::vector<std::string> UserLanguages();

// The first of `languages` that "Languages64" offers as a folder: each as given without its
// codeset and modifier ("ru_RU"), with a dash ("ru-RU"), then its language alone ("ru").
// Empty when none is there.
std::string ChooseUserCulture(const std::filesystem::path& languagesFolder, const std::vector<std::string>& languages);

// The whole answer for a program in `programFolder`: empty without a product folder; the
// product's culture when it names one, else the user's language when the folder offers it.
std::filesystem::path ResolveLanguageFolder(const std::filesystem::path& programFolder,
                                            const std::vector<std::string>& languages);
