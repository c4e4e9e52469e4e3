#pragma once
// The station's main window: a thin binding of Qt widgets to MainForm (START, Refresh,
// the list, the run state) and to its settings view-model (the five pages and the side
// panel). Operator input goes to the models; the widgets are then redrawn from them.
// No rule is decided here.
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>

#include "run/main_form.h"
#include "run/window_controls.h"
#include "run/operator_view.h"
#include "settings/main_form_model.h"

class QCheckBox;
class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTimer;
class QWidget;
class QGroupBox;

namespace stampline::gui {

class WaitStrip;
class FlashDetectCircle;
class OperatorView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(run::MainForm& form, QWidget* parent = nullptr);
    ~MainWindow() override;

    run::MainForm& form() { return form_; }
    // Redraws every control, the list and the status bar from the models.
    void SyncFromModel();
    // True once a close was asked for while START was running; the window closes when
    // START returns.
    bool close_deferred() const { return start_and_close_.close_deferred(); }

    // Shows the device information or the error dialog of the selected slot.
    void DblClickBtnClick();

    // The operator view (F11): the twelve port tiles in place of the pages and the list.
    void ToggleOperatorView();
    run::OperatorViewModel& operator_view() { return operator_view_; }

    // Sizes the window to its form size, or to the screen when that is smaller, and puts
    // it where it is wholly on the screen.
    void FitToScreen();
    // The emulated station's panel: beside the window when the screen holds both, else
    // floating at the screen's right edge.
    void AddStationDock(QDockWidget* dock);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Enter that no control took starts a run, as on a form whose default button is START.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Bindings: each widget with the model control it shows.
    void Bind(QCheckBox* box, settings::CheckBox& model);
    void Bind(QLineEdit* edit, settings::Edit& model);
    void Bind(QComboBox* box, settings::ComboBox& model, std::function<void(int)> on_select = {});
    void Bind(QPushButton* button, settings::Control& model, std::function<void()> on_click);

    QWidget* BuildTestItemsPage();
    QWidget* BuildFlashSettingPage();
    QWidget* BuildDeviceSettingPage();
    QWidget* BuildFwSettingPage();
    QWidget* BuildRdPage();
    QWidget* BuildSidePanel();
    QWidget* BuildResultList();
    void BuildStatusBar();

    // Runs an operator action on the models, then redraws.
    void Act(const std::function<void()>& action);
    void ExecuteBtnClick();
    void RefreshBtnClick();
    void FocusStartIfUsable();
    void SyncList();
    void SyncStatus();
    // The main form's change signal: one redraw for a burst of changes.
    void QueueSync();
    void OpenFlashInfo(const run::MainForm::FlashInfoTexts& texts);
    void PressStartIfUsable();
    void PlayEndOfRunSound(run::EndOfRunSound sound);

    run::MainForm& form_;
    settings::MainFormModel& model_;
    bool syncing_ = false;
    run::StartAndClose start_and_close_{form_};
    bool execute_was_usable_ = false;
    bool list_shown_ = false;
    bool shown_once_ = false;
    run::OperatorViewModel operator_view_;

    std::map<QCheckBox*, settings::CheckBox*> checks_;
    std::map<QLineEdit*, settings::Edit*> edits_;
    std::map<QComboBox*, settings::ComboBox*> combos_;
    std::map<QPushButton*, settings::Control*> buttons_;

    QTabWidget* pages_ = nullptr;
    QWidget* side_panel_ = nullptr;
    QWidget* list_panel_ = nullptr;
    QWidget* button_panel_ = nullptr;
    QTableWidget* list_ = nullptr;
    QWidget* top_ = nullptr;
    OperatorView* tiles_ = nullptr;
    QPushButton* execute_btn_ = nullptr;
    QLabel* execute_action_ = nullptr;
    QPushButton* operator_view_btn_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    QPushButton* reset_btn_ = nullptr;
    QPushButton* close_btn_ = nullptr;
    QLineEdit* yield_edit_ = nullptr;
    QLabel* prod_modal_panel_ = nullptr;
    QRadioButton* get_def_ = nullptr;
    QRadioButton* put_def_ = nullptr;
    QRadioButton* claim_new_ = nullptr;
    QGroupBox* encryption_group_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    WaitStrip* wait_strip_ = nullptr;
    FlashDetectCircle* circle_ = nullptr;
    bool sync_queued_ = false;
};

}  // namespace stampline::gui
