#pragma once
// The player's translations: the translators of Qt's own texts ("Qt.qm") and of the player's
// ("Player.qm"), both from the language folder a resolver names, and the context "QLocalizer" of
// every text that belongs to no one widget (messages, help, dialog titles).
#include <memory>

#include <QObject>
#include <QString>

class QTranslator;

// Names the folder of a translation file; empty when none is known.
class IQLocalizerPathResolver {
public:
    virtual ~IQLocalizerPathResolver() = default;
    virtual QString GetPath(const QString& fileName) const = 0;
};

class QLocalizer : public QObject {
    Q_OBJECT

public:
    // The process-wide instance, made on first use and kept to the end of the process.
    static QLocalizer& instance();
    ~QLocalizer() override;

    void SetResolver(std::shared_ptr<IQLocalizerPathResolver> resolver);
    const std::shared_ptr<IQLocalizerPathResolver>& Resolver() const { return m_pResolver; }

    // Loads `fileName` from the resolver's folder into `translator` and installs it in the
    // application. No resolver, no folder or a file that does not load leave it uninstalled.
    void LoadTranslator(QTranslator& translator, const QString& fileName);

    // The two application translators live from the start-up row that makes them to the teardown
    // row that ends them (after the application object).
    void CreateTranslators();
    void DestroyTranslators();
    bool HasTranslators() const { return m_pQtTranslator && m_pPlayerTranslator; }
    // "Qt.qm" first, then "Player.qm": the one installed last is asked first, so the player's own
    // translation wins where both have a text.
    void LoadApplicationTranslators();

    // The settings' AppTitle when set, else the product name in the user's language.
    static QString GetAppTitle();
    static QString InvalidPasswordText();

private:
    QLocalizer();

    std::shared_ptr<IQLocalizerPathResolver> m_pResolver;
    std::unique_ptr<QTranslator> m_pQtTranslator;
    std::unique_ptr<QTranslator> m_pPlayerTranslator;
};
