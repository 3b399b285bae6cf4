#pragma once

// Private to the dashboard view's sources.

#include <QPointer>

#include <memory>
#include <vector>

#include "app/UI/Dashboard/DashboardPresentation.hpp"
#include "app/UI/Dashboard/DashboardView.hpp"
#include "app/UI/PracticeCard.hpp"

class QAbstractButton;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace orvanta {

struct DashboardView::Impl {
    Impl(DashboardModel& model, const DictationObservable& dictation, DashboardActions actions, Environment environment);
    ~Impl();

    DashboardModel& model;
    const DictationObservable& dictation;
    DashboardActions actions;
    Environment env;
    DashboardViewState state;

    // The window's least width when its toolbar fits in it.
    static constexpr int minimumWidth = 680;

    std::unique_ptr<QWidget> root;
    QStackedLayout* pages = nullptr;
    QWidget* blockingPage = nullptr;
    QWidget* normalPage = nullptr;
    QWidget* toolbar = nullptr;
    QHBoxLayout* tabStrip = nullptr;
    QHBoxLayout* cluster = nullptr;
    QWidget* askBox = nullptr;
    QLineEdit* askEdit = nullptr;
    QHBoxLayout* askTrailing = nullptr;
    QVBoxLayout* bannerHolder = nullptr;
    QScrollArea* scroll = nullptr;
    std::optional<HomeTab> columnTab;  // the tab the column was last built for
    QVBoxLayout* columnLayout = nullptr;
    QAbstractButton* manualPrepare = nullptr;
    QPointer<QDialog> mailSheet;
    std::optional<platform::Uuid> mailSheetRecord;
    QPointer<QDialog> shortcutsSheet;
    QPointer<QDialog> featuresSheet;
    QPointer<QDialog> profileSheet;

    std::vector<platform::Connection> connections;
    // Held while the view lives: answers that come later check it.
    std::shared_ptr<char> lifetime = std::make_shared<char>(0);
    bool refreshPending = false;
    bool holdRefresh = false;  // a field writes its own text: no rebuild under it
    bool firstShown = false;
    int seenPracticeRequest = 0;
    bool examplesShown = false;

    void scheduleRefresh();
    void refresh();
    void buildShell();
    void refreshToolbar();
    void refreshAskTrailing();
    void refreshBanner();
    void refreshBlockingPage();
    void refreshColumn();
    void showRebuilt(QWidget* page);
    void send();

    // Toolbar and banners (DashboardView.cpp).
    QWidget* tabButton(HomeTab tab);
    QWidget* squareButton(const std::string& symbol, double size, bool brandLook, const std::string& tooltip);
    QWidget* statusIndicator();
    QWidget* updateBanner();
    QWidget* blockingView();
    QWidget* issueBanner(const std::string& text);

    // Sheets (DashboardView+Sheets.cpp).
    void refreshSheets();
    QDialog* sheet(const char* name, int width, int height, std::function<void()> onDismiss);
    QDialog* makeMailSheet(const CallRecord& record);
    QDialog* makeShortcutsSheet();
    // The API key editor of the connect card, in expert mode (DashboardView+KeyEditor.cpp).
    bool expertMode() const;
    QWidget* keyEditor();
    // The features tour (DashboardView+Features.cpp).
    QDialog* makeFeaturesSheet();
    QWidget* featureRow(const char* icon, const char* title, const std::string& detail, const char* button,
                        std::function<void()> action);
    QDialog* makeProfileSheet();
    void refreshProfileDictation();

    // Tab contents (DashboardView+Today.cpp, DashboardView+Tabs.cpp).
    void buildToday(QVBoxLayout* column, Clock::time_point now);
    void buildCalls(QVBoxLayout* column);
    void buildWrite(QVBoxLayout* column);
    void buildMails(QVBoxLayout* column);
    void buildTrain(QVBoxLayout* column);
    QWidget* examplesRow();
    QWidget* welcomeCard();
    QWidget* connectCard();
    QWidget* checkingCard();
    QWidget* gettingStartedCard();
    QWidget* permissionsPanel();
    QWidget* callModesBar();
    QWidget* quickActionsBar();
    QWidget* nowCard(Clock::time_point now);
    void listeningContent(QVBoxLayout* out);
    QWidget* transcriptLines();
    QWidget* suggestionRow(const Suggestion& suggestion, bool primary);
    QWidget* suggestionsPanel();
    void meetingContent(QVBoxLayout* out, Clock::time_point now);
    void afterCallContent(QVBoxLayout* out);
    void emptyContent(QVBoxLayout* out);
    QWidget* startStopButton();
    QWidget* voiceReportButton();
    QWidget* noteRecordingRow();
    QWidget* calendarCard(Clock::time_point now);
    QWidget* calendarDayCell(Clock::time_point day, const std::string* letter, bool compact,
                             const std::vector<UpcomingMeeting>& meetings, Clock::time_point now);
    QWidget* agendaRow(const UpcomingMeeting& meeting);
    QWidget* dueRow(const BoardItem& item);
    QWidget* tasksSection(Clock::time_point now);
    QWidget* pendingMailsSection();
    QWidget* recentsSection();
    QWidget* todayFooter();
    QWidget* sectionHeader(const std::string& title, const std::string* trailing, std::function<void()> action);

    // Calls tab panels (DashboardView+Calls.cpp).
    int columnBuilds = 0;  // counts rebuilds of the column: tells a panel that comes back on screen
    int historyBuild = -1;
    std::optional<std::string> searchedQuery;
    int postCallBuild = -1;
    std::optional<platform::Uuid> postCallShownID;
    std::unique_ptr<ui::PracticeCard> practiceCard;
    QWidget* clientsView();
    QWidget* clientCardView(const ClientCard& card);
    QWidget* historyPanel();
    QWidget* postCallPanel();
    QWidget* crmRow(const CallRecord& record);
    QWidget* advisorySection(const CallRecord& record);
    // Write and Mails tab cards (DashboardView+Vocabulary.cpp, DashboardView+Mails.cpp).
    QWidget* vocabularyCard();
    void addVocabularyEntry();
    void removeVocabularyEntry(const std::string& heard, const std::string& written);
    void addVocabularyPack(const std::string& name, const std::vector<std::string>& terms);
    void writeGlossary(const std::string& text);
    QWidget* mailsPendingCard();
    QWidget* replyCard();
    QWidget* libraryPanel();
};

}  // namespace orvanta
