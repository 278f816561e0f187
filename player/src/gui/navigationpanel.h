#pragma once
// The source browser: the user picks the kind of source (drives, an archive folder, one file, a
// folder of video files), chooses it, refreshes, and sees one entry per channel with a preview,
// its description and its signature mark; Apply hands the selection to the players controller,
// which reads it through the panel's ISourceConfiguration.
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <QImage>
#include <QMetaType>
#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include "controller/sourceconfiguration.h"
#include "gui/channeldescription.h"
#include "gui/configurationpanel.h"
#include "gui/sourcemodels.h"

class QCustomLineEdit;
class QCustomListWidget;
class QCustomProgressBar;
class QHBoxLayout;
class QListView;
class QPushButton;
class QRadioButton;
class QRollBox;
class QSingleSourceTargetWidget;
class QVBoxLayout;
class SimpleRollBoxList;

namespace filters {
class IVideoSource;
using IVideoSourceSP = std::shared_ptr<IVideoSource>;
}  // namespace filters

Q_DECLARE_METATYPE(filters::IVideoSourceSP)
Q_DECLARE_INTERFACE(ISourceConfiguration, "ISourceConfiguration")

class QNavigationPanel : public QAbstractConfigurationPanel, public ISourceConfiguration {
    Q_OBJECT
    Q_INTERFACES(ISourceConfiguration)

public:
    static constexpr int kThumbnailWidth = 150;
    static constexpr int kThumbnailHeight = 116;
    static constexpr int kSourceRole = Qt::UserRole + 1;
    // Whether the item's file passed the signature check (bool).
    static constexpr int kSignedRole = Qt::UserRole + 2;

    QNavigationPanel();
    ~QNavigationPanel() override;

    std::shared_ptr<Storage::ISentaraFileSystem> GetFileSystem() override;
    std::vector<std::shared_ptr<filters::IVideoSource>> GetSources() override;
    ESourceMode GetSourceMode() override;

    virtual void SetRefreshEnabled(bool enabled);
    // True while an archive source opens on its own thread; Refresh does nothing then.
    bool IsOpening() const { return m_opening; }
    // Tests slow the open down: the hook runs on the opening thread before the source opens.
    static void SetOpenHookForTests(std::function<void()> hook);

    QPushButton* RefreshButton() const { return m_pRefresh; }
    QCustomListWidget* SequenceList() const { return m_pList; }
    QCustomLineEdit* SearchEdit() const { return m_pSearch; }
    QRollBox* SourceKinds() const { return m_pKinds; }
    std::shared_ptr<model::IBaseSourceModel> Model(int mode) const;
    std::shared_ptr<model::IBaseSourceModel> CurrentModel() const { return m_current; }
    QSingleSourceTargetWidget* Chooser(int mode) const;
    // The source kinds offered, in the roll box's order.
    std::vector<int> OfferedModes() const;
    void OnSourceKindChanged(int index);
    // The preview of one source: its first frame decoded, turned and fitted into the thumbnail size.
    QImage MakeThumbnail(filters::IVideoSource& source) const;
    // The previews of the last listing, in its order (null for an entry without a source).
    std::vector<QImage> Previews() const;

    boost::signals2::signal<void(ISourceConfiguration&)> m_sigSourcesChosen;

signals:
    void OnProcessed(int iProgress);
    void OnCompleteProcess(bool isComplete);

private slots:
    void on_refreshButton_clicked();
    void on_pauseButton_clicked();
    void on_lvVideoSequenceItem_itemSelectionChanged();
    void on_searchEdit_textChanged(QString text);
    void OnListButtonToggled(bool checked);

public slots:
    void OnCompleteChannel(bool isComplete);

protected:
    void BuildControls(QControlsGuiLayer* layer) override;
    void LoadSettings() override;
    void SaveSettings() override;

private:
    // A source found, or a file or folder that gave none (no source, listed by its name only).
    struct Thumbnail {
        QImage image;
        filters::IVideoSourceSP source;
        QString name;
    };

    void BuildTopPanel();
    void BuildOptionPanel();
    void AddSourceWidget(QVBoxLayout* layout, std::unique_ptr<QSingleSourceTargetWidget> chooser,
                         const QString& label, int mode);
    void ConnectModels();
    void ClearVideoSequence();
    // Opens the configuration's file system on a thread of its own; the result comes back queued.
    void StartOpen(const std::shared_ptr<Storage::ISentaraFileSystem>& fileSystem);
    void OnOpened(const std::shared_ptr<SourceConfiguration>& opened, bool isOpen);
    void JoinOpener();

    QCustomProgressBar* m_pProgress = nullptr;
    QCustomLineEdit* m_pSearch = nullptr;
    QCustomListWidget* m_pList = nullptr;
    boost::shared_ptr<SimpleRollBoxList> m_pKindList;
    QRollBox* m_pKinds = nullptr;
    QRadioButton* m_pListButton = nullptr;
    QRadioButton* m_pDetailButton = nullptr;
    QPushButton* m_pRefresh = nullptr;
    QListView* m_pDrives = nullptr;
    std::map<int, std::shared_ptr<model::IBaseSourceModel>> m_models;
    std::map<int, QSingleSourceTargetWidget*> m_choosers;
    std::shared_ptr<model::IBaseSourceModel> m_current;
    std::vector<Thumbnail> m_thumbnails;
    SourceConfiguration m_configuration;
    ChannelDescription m_description;
    std::vector<boost::signals2::scoped_connection> m_connections;
    std::vector<boost::signals2::scoped_connection> m_fileSystemConnections;
    bool m_opening = false;
    std::thread m_opener;
};
