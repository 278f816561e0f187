/*
 * Finds, loads and installs the two translation files and supplies a few shared texts; a resolver
 * must be set before loading, or nothing is installed.
 */
#include "localizer/localizer.h"

#include <QCoreApplication>
#include <QTranslator>

#include "settings/applicationsettings.h"

QLocalizer& QLocalizer::instance() {
    static QLocalizer localizer;
    return localizer;
}

// Defined here, where QTranslator is a complete type, as the unique_ptr members require.
QLocalizer::QLocalizer() = default;

QLocalizer::~QLocalizer() = default;

void QLocalizer::SetResolver(std::shared_ptr<IQLocalizerPathResolver> resolver) {
    m_pResolver = std::move(resolver);
}

void QLocalizer::LoadTranslator(QTranslator& translator, const QString& fileName) {
    if (!m_pResolver) return;
    const QString folder = m_pResolver->GetPath(fileName);
    if (folder.isEmpty()) return;
    // A file that is missing or does not load leaves the texts in their source language.
    if (translator.load(fileName, folder, QString(), QString())) QCoreApplication::installTranslator(&translator);
}

// Existing translators are kept, so a repeated call is harmless.
void QLocalizer::CreateTranslators() {
    if (!m_pQtTranslator) m_pQtTranslator = std::make_unique<QTranslator>();
    if (!m_pPlayerTranslator) m_pPlayerTranslator = std::make_unique<QTranslator>();
}

// Ends them in the reverse order of creation; HasTranslators is false afterwards.
void QLocalizer::DestroyTranslators() {
    // A translator removes itself from a living application when it ends.
    m_pPlayerTranslator.reset();
    m_pQtTranslator.reset();
}

void QLocalizer::LoadApplicationTranslators() {
    // Makes sure both pointers are set before they are dereferenced below.
    CreateTranslators();
    LoadTranslator(*m_pQtTranslator, QStringLiteral("Qt.qm"));
    LoadTranslator(*m_pPlayerTranslator, QStringLiteral("Player.qm"));
}

QString QLocalizer::GetAppTitle() {
    const std::string& title = QApplicationSettings::instance().AppTitle;
    // An empty setting counts as not set and falls through to the translated name.
    if (!title.empty()) return QString::fromStdString(title);
    return tr("Lumenview");
}

QString QLocalizer::InvalidPasswordText() {
    return tr("Invalid password!");
}
