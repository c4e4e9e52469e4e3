/*
 * Builds a Qt window over a run::MainForm and its settings model: the settings pages, side panel,
 * result list, button panel and status bar. Each bound widget is recorded in a map beside its
 * model control; SyncFromModel walks those maps and redraws every widget from the model. Operator
 * input goes through Act, which runs the model action, shows a std::exception as an error box and
 * then redraws. Change reports from the form are gathered by QueueSync into one zero-delay timer.
 * The syncing_ flag keeps signals raised while redrawing from being fed back into the model, and
 * start_and_close_ decides when START runs and when a close may go ahead.
 */
#include "app/gui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/gui/dialogs.h"
#include "app/gui/latin1.h"
#include "app/gui/operator_view.h"
#include "app/gui/widgets.h"
#include "run/result_list.h"
#include "run/window_controls.h"
#include "settings/start_action.h"

namespace stampline::gui {

namespace {

using Page = settings::MainFormModel::PageIndex;

// The table's column count and the cells array in SyncList are both sized from this; SyncList
// fills column 0 with the slot, 1 with the connection, 2 with the serial, the step columns from 3,
// and 10 with the status.
constexpr int kColumnCount = run::ListColumnCount;

// Only Center is centred; any other alignment falls to left, vertically centred.
Qt::Alignment AlignmentOf(const run::ListColumn& column) {
    return column.alignment == run::ColumnAlignment::Center ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
}

// Returns an unparented label; the layout it is added to gives it its parent.
QLabel* Caption(const std::string& text) { return new QLabel(ToQt(text)); }

// The window's size as the form gives it; smaller screens get what they hold.
constexpr QSize kFormSize{980, 640};

// A selected row keeps the colours of its texts (red Fail, blue Pass) on a light highlight.
class KeepColoursDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base fills the option first; only selected rows are then changed. The highlighted text
    // takes the item's ForegroundRole brush when it has one, otherwise the palette's normal text
    // colour, and the highlight itself turns a light blue so red and blue texts stay readable on
    // it.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!(option->state & QStyle::State_Selected)) return;
        const QVariant foreground = index.data(Qt::ForegroundRole);
        const QColor text = foreground.canConvert<QBrush>() ? foreground.value<QBrush>().color()
                                                              : option->palette.color(QPalette::Text);
        option->palette.setColor(QPalette::HighlightedText, text);
        option->palette.setColor(QPalette::Highlight, QColor(204, 228, 247));
    }
};

// A column at least as wide as the form has it, its caption and the texts it shows in full
// ("Running" in the step columns, bold "Pass" and "Fail (C00)").
int ColumnWidth(const QTableWidget& list, int column) {
    // The column index goes straight into run::ListColumns, so callers pass 0 to kColumnCount - 1.
    const run::ListColumn& shown = run::ListColumns[static_cast<std::size_t>(column)];
    // Every measured text gets twice the header margin plus 10 px of slack.
    const int margin = 2 * list.style()->pixelMetric(QStyle::PM_HeaderMargin) + 10;
    // Starts from the larger of the form's width and the caption measured in the header's font.
    int width = std::max(shown.width, list.horizontalHeader()->fontMetrics().horizontalAdvance(
                                         QString::fromLatin1(shown.caption)) + margin);
    // Columns from 3 on also show step and status texts, measured in the list font and in bold.
    // Example: with a header margin of 3 the slack is 16, so if bold "Fail (C00)" measures 70 px,
    // column 10 is at least 86 px wide.
    if (column >= 3) {
        QFont bold = list.font();
        bold.setBold(true);
        const QFontMetrics normal(list.font()), strong(bold);
        width = std::max({width, normal.horizontalAdvance(QStringLiteral("Running")) + margin,
                          strong.horizontalAdvance(QStringLiteral("Pass")) + margin,
                          strong.horizontalAdvance(column == 10 ? QStringLiteral("Fail (C00)") : QStringLiteral("Fail")) +
                              margin});
    }
    return width;
}

}  // namespace

// Order matters: BuildFlashSettingPage creates circle_, which BuildResultList then places beside
// Refresh, and BuildStatusBar must create wait_strip_ before the strip's painter can draw on it.
MainWindow::MainWindow(run::MainForm& form, QWidget* parent)
    : QMainWindow(parent), form_(form), model_(form.form()) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(ToQt(form_.title()));
    setAccessibleName(ToQt(form_.title()));

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(6, 6, 6, 2);
    outer->setSpacing(4);

    top_ = new QWidget;
    top_->setObjectName(QStringLiteral("SettingsArea"));
    auto* top = new QHBoxLayout(top_);
    top->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget;
    pages_->setObjectName(QStringLiteral("PageControl1"));
    pages_->setAccessibleName(QStringLiteral("Settings pages"));
    // ActivePage is written and read as a tab index, so this adding order is what ties each index
    // to its page and caption.
    pages_->addTab(BuildTestItemsPage(), ToQt(model_.Pages[Page::TestItemsPage].Caption));
    pages_->addTab(BuildFlashSettingPage(), ToQt(model_.Pages[Page::FlashSettingPage].Caption));
    pages_->addTab(BuildDeviceSettingPage(), ToQt(model_.Pages[Page::DeviceSettingPage].Caption));
    pages_->addTab(BuildFwSettingPage(), ToQt(model_.Pages[Page::FwSettingPage].Caption));
    pages_->addTab(BuildRdPage(), ToQt(model_.Pages[Page::RDPage].Caption));
    // Only the operator's choice of page goes into the model: a page that Qt makes current
    // by itself (while pages are disabled, for instance) never turns START into a
    // defect-table transfer.
    connect(pages_, &QTabWidget::tabBarClicked, this, [this](int index) {
        // Qt reports -1 for a click on the bar outside any tab; clicks during a redraw are ignored
        // as well.
        if (index < 0 || syncing_) return;
        model_.ActivePage = index;
        QueueSync();  // START says what it will do on this page
    });
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        // currentChanged also fires for changes made by code; only a change while the tab widget
        // itself holds the focus, as when the operator moves between tabs with the keyboard, is
        // taken as a choice.
        if (!syncing_ && index >= 0 && pages_->hasFocus()) {
            model_.ActivePage = index;
            QueueSync();
        }
    });
    // The pages take the spare width; the side panel keeps its own.
    top->addWidget(pages_, 1);
    top->addWidget(BuildSidePanel());
    outer->addWidget(top_);
    // The result list takes the spare height.
    outer->addWidget(BuildResultList(), 1);
    setCentralWidget(central);
    BuildStatusBar();

    // F5 starts a run as START does; F11 switches to the operator view and back.
    auto* start_key = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // PressStartIfUsable checks that START is visible and enabled, so F5 does nothing while it
    // waits.
    connect(start_key, &QShortcut::activated, this, [this] { PressStartIfUsable(); });
    auto* view_key = new QShortcut(QKeySequence(Qt::Key_F11), this);
    connect(view_key, &QShortcut::activated, this, [this] { ToggleOperatorView(); });

    // The main form tells when the list, counters, progress or controls may have changed.
    form_.set_change_observer([this] { QueueSync(); });
    // The strip passes a position that is drawn on wait_strip_; both callbacks capture this window
    // and are cleared again in the destructor.
    form_.wait_strip().set_painter([this](int x) { wait_strip_->Draw(x); });

    // The first redraw fills every widget before FitToScreen measures the minimum size hint.
    SyncFromModel();
    FitToScreen();
}

// Clearing both callbacks keeps the form from calling into a destroyed window.
MainWindow::~MainWindow() {
    form_.set_change_observer({});
    form_.wait_strip().set_painter({});
}

// Any number of calls before the event loop runs yield one SyncFromModel. The flag drops before
// the redraw, so a change reported during it queues another. The timer has this window as context,
// so it never fires after the window is gone.
void MainWindow::QueueSync() {
    if (sync_queued_) return;
    sync_queued_ = true;
    QTimer::singleShot(0, this, [this] {
        sync_queued_ = false;
        SyncFromModel();
    });
}

// ---- bindings ----

void MainWindow::Bind(QCheckBox* box, settings::CheckBox& model) {
    // The map gives SyncFromModel its model control to draw from, and gives the click handler its
    // control to update.
    checks_[box] = &model;
    box->setText(ToQt(model.Caption));
    // The accessible name drops the leading and trailing spaces a caption may carry.
    box->setAccessibleName(ToQt(model.Caption).trimmed());
    // clicked is emitted for the operator's click, not for setChecked, so redrawing does not reach
    // this handler.
    connect(box, &QCheckBox::clicked, this, [this, box](bool checked) {
        if (syncing_) return;
        // Act redraws afterwards because the model may change other controls in answer to this
        // one.
        Act([&] { model_.SetChecked(*checks_[box], checked); });
    });
}

void MainWindow::Bind(QLineEdit* edit, settings::Edit& model) {
    edits_[edit] = &model;
    if (!model.Caption.empty()) edit->setAccessibleName(ToQt(model.Caption).trimmed());
    // The filter routes key presses on this box to eventFilter, where printable characters are
    // handled.
    edit->installEventFilter(this);
    // Typed characters go through the key filter (eventFilter); everything else that
    // changes the text (erasing, pasting) arrives here.
    connect(edit, &QLineEdit::textEdited, this, [this, edit](const QString& text) {
        if (syncing_) return;
        // FromQt turns characters outside Latin-1 into '?', so pasted text holding them arrives
        // with '?' in their place.
        Act([&] { model_.SetText(*edits_[edit], FromQt(text)); });
    });
}

// An on_select handler replaces the model's default SelectItem; activated fires only on the
// operator's choice, not on setCurrentIndex.
void MainWindow::Bind(QComboBox* box, settings::ComboBox& model, std::function<void(int)> on_select) {
    combos_[box] = &model;
    connect(box, QOverload<int>::of(&QComboBox::activated), this,
            [this, box, on_select = std::move(on_select)](int index) {
                if (syncing_) return;
                if (on_select)
                    Act([&] { on_select(index); });
                else
                    Act([&] { model_.SelectItem(*combos_[box], index); });
            });
}

// A button has no default model action: on_click is its only effect, while the model gives its
// caption, enabled and visible state.
void MainWindow::Bind(QPushButton* button, settings::Control& model, std::function<void()> on_click) {
    buttons_[button] = &model;
    button->setText(ToQt(model.Caption));
    button->setAccessibleName(ToQt(model.Caption).trimmed());
    connect(button, &QPushButton::clicked, this, [this, on_click = std::move(on_click)] {
        if (!syncing_) Act(on_click);
    });
}

// Only key presses on bound line edits are intercepted; every other event goes to the base class.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        auto it = edit ? edits_.find(edit) : edits_.end();
        if (it != edits_.end()) {
            auto* key = static_cast<QKeyEvent*>(event);
            const QString text = key->text();
            // One printable character: the model's key filter decides, then inserts it at
            // the caret and runs the box's change rule.
            if (text.size() == 1 && text[0].unicode() >= 32 && text[0].unicode() != 127) {
                if (text[0].unicode() > 0xFF) return true;  // not representable in the record
                settings::Edit& model = *it->second;
                // The model takes the box's current text and caret first. With a selection the
                // selected text is cut and the caret set to its start, so the typed key replaces
                // it. Example: "ABCD" with "BC" selected becomes "AD" with SelStart 1, and typing
                // 'x' there gives "AxD".
                model.Text = FromQt(edit->text());
                model.SelStart = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
                if (edit->hasSelectedText()) {
                    model.Text.erase(static_cast<std::size_t>(edit->selectionStart()),
                                     static_cast<std::size_t>(edit->selectedText().size()));
                }
                const char c = static_cast<char>(text[0].unicode());
                Act([&] { model_.TypeKey(model, c); });
                // The key is consumed so the box never inserts it itself; the new text comes back
                // through SyncFromModel.
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// An exception from the action is shown with its message; the redraw runs after either outcome, so
// the widgets show the model as it stands after an abandoned load. Exceptions not derived from
// std::exception pass on and skip the redraw.
void MainWindow::Act(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        // A load that had to be abandoned: its message, as the application shows errors.
        form_.form().op.message_box(e.what(), "Error");
    }
    SyncFromModel();
}

// ---- pages ----

QWidget* MainWindow::BuildTestItemsPage() {
    // The test items down the left in the order a run takes them; each item's options
    // beside it on the right; the two summaries at the bottom.
    auto* page = new QWidget;
    // Column 0 holds the six items in rows 0 to 5; column 1 holds the options beside them; row 6
    // spans both columns and row 7 takes the spare height.
    auto* grid = new QGridLayout(page);
    grid->setVerticalSpacing(4);
    auto add_check = [&](const char* name, settings::CheckBox& model, int row) {
        auto* box = new QCheckBox;
        box->setObjectName(QString::fromLatin1(name));
        Bind(box, model);
        grid->addWidget(box, row, 0);
        return box;
    };
    add_check("Fun3ChkBox", model_.Fun3ChkBox, 0);
    add_check("Fun4ChkBox", model_.Fun4ChkBox, 1);
    add_check("PreFormatChkBox", model_.PreFormatChkBox, 2);
    add_check("DownloadChkBox", model_.DownloadChkBox, 3);
    add_check("Fun5ChkBox", model_.Fun5ChkBox, 4);
    add_check("FormatChkBox", model_.FormatChkBox, 5);

    auto* connect_row = new QHBoxLayout;
    auto* connect_box = new QComboBox;
    connect_box->setObjectName(QStringLiteral("ConnectionChkCmbox"));
    connect_box->setAccessibleName(QStringLiteral("Connect Check"));
    // This box's choice goes to the form's handler rather than to SelectItem.
    Bind(connect_box, model_.ConnectionChkCmbox, [this](int index) { form_.ConnectionChkCmboxChange(index); });
    connect_row->addWidget(new QLabel(QStringLiteral("Connect Check")));
    connect_row->addWidget(connect_box, 1);
    grid->addLayout(connect_row, 0, 1);

    auto* save_table = new QCheckBox;  // hidden by the form
    save_table->setObjectName(QStringLiteral("SaveDTabChk"));
    Bind(save_table, model_.SaveDTabChk);
    grid->addWidget(save_table, 1, 1);

    auto* bin_group = new QGroupBox(QStringLiteral("  Bin File  "));
    bin_group->setObjectName(QStringLiteral("BinFileGroup"));
    auto* bin_layout = new QHBoxLayout(bin_group);
    bin_layout->setContentsMargins(6, 2, 6, 2);
    // Each pair holds a pointer to its model control, so the copy made by the binding still
    // reaches the model.
    for (auto [name, model] : {std::pair{"SataBinChk", &model_.SataBinChk}, std::pair{"UsbBinChk", &model_.UsbBinChk}}) {
        auto* box = new QCheckBox;
        box->setObjectName(QString::fromLatin1(name));
        Bind(box, *model);
        bin_layout->addWidget(box);
    }
    // The group spans rows 2 and 3 beside the download and function items.
    grid->addWidget(bin_group, 2, 1, 2, 1);

    auto* format_row = new QHBoxLayout;
    auto* fmt = new QComboBox;
    fmt->setObjectName(QStringLiteral("FmtTypeComboBox"));
    fmt->setAccessibleName(QStringLiteral("File system"));
    Bind(fmt, model_.FmtTypeComboBox);
    auto* label = new QLineEdit;
    label->setObjectName(QStringLiteral("VolumeLabeledEdit"));
    Bind(label, model_.VolumeLabeledEdit);
    format_row->addWidget(fmt);
    format_row->addWidget(Caption(model_.VolumeLabeledEdit.Caption));
    format_row->addWidget(label, 1);
    grid->addLayout(format_row, 5, 1);

    auto* summaries = new QHBoxLayout;
    for (auto [name, model, caption] : {std::tuple{"FlashInfoEdit", &model_.FlashInfoEdit, "Flash"},
                                        std::tuple{"BinFileEdit", &model_.BinFileEdit, "Bin File"}}) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        // SyncFromModel only ever turns read-only on, so these summary boxes stay read-only
        // whatever the model says.
        edit->setReadOnly(true);
        Bind(edit, *model);
        // Set after Bind, so this name replaces any caption-based name Bind gave.
        edit->setAccessibleName(QString::fromLatin1(caption));
        summaries->addWidget(edit, 1);
    }
    grid->addLayout(summaries, 6, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    return page;
}

QWidget* MainWindow::BuildFlashSettingPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    for (auto [name, model, caption] : {std::tuple{"FlashVendorCmbx", &model_.FlashVendorCmbx, "Vendor"},
                                        std::tuple{"FlashCodeCmBx", &model_.FlashCodeCmBx, "Type"},
                                        std::tuple{"FlashChanCmBx", &model_.FlashChanCmBx, "Channel"},
                                        std::tuple{"FlashBankCmBx", &model_.FlashBankCmBx, "Bank"},
                                        std::tuple{"DrvCurrentCmBx", &model_.DrvCurrentCmBx, "Drive Current"},
                                        std::tuple{"CapacityCmBx", &model_.CapacityCmBx, "Capacity Check"}}) {
        auto* box = new QComboBox;
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(QString::fromLatin1(caption));
        Bind(box, *model);
        form->addRow(QString::fromLatin1(caption), box);
    }
    auto* detect_row = new QHBoxLayout;
    auto* detect = new QPushButton;
    detect->setObjectName(QStringLiteral("FlashAutoDetectBtn"));
    // Detection returns the texts only on success; the window is redrawn before the modal dialog
    // opens so the page shows the detected settings behind it.
    Bind(detect, model_.FlashAutoDetectBtn, [this] {
        if (auto texts = form_.FlashAutoDetectBtnClick()) {
            SyncFromModel();
            OpenFlashInfo(*texts);
        }
    });
    detect_row->addWidget(detect);
    // The circle is created here but placed in the button panel by BuildResultList.
    circle_ = new FlashDetectCircle;
    connect(circle_, &FlashDetectCircle::leftPressed, this, [this] {
        // Presses on the circle are ignored while a run is in progress.
        if (form_.RunInProgress()) return;
        Act([this] {
            if (auto texts = form_.Shape1MouseDown()) {
                SyncFromModel();
                OpenFlashInfo(*texts);
            }
        });
    });
    detect_row->addStretch(1);
    form->addRow(detect_row);
    return page;
}

QWidget* MainWindow::BuildDeviceSettingPage() {
    // The drive's identity on the left, its USB identity on the right.
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto* identity = new QFormLayout;
    auto* usb = new QFormLayout;
    for (auto [name, model] : {std::pair{"FirmwareVerEdit", &model_.FirmwareVerEdit},
                               std::pair{"ModelNumEdit", &model_.ModelNumEdit},
                               std::pair{"SerialNumEdit", &model_.SerialNumEdit}}) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        Bind(edit, *model);
        // The model caption serves as the row's label.
        identity->addRow(ToQt(model->Caption), edit);
    }
    auto* inc = new QCheckBox;
    inc->setObjectName(QStringLiteral("SNIncChk"));
    Bind(inc, model_.SNIncChk);
    identity->addRow(QString(), inc);
    for (auto [name, model] : {std::pair{"VendorIDEdit", &model_.VendorIDEdit},
                               std::pair{"ProductIDEdit", &model_.ProductIDEdit},
                               std::pair{"ManufStrEdit", &model_.ManufStrEdit},
                               std::pair{"ProdStrEdit", &model_.ProdStrEdit}}) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        Bind(edit, *model);
        usb->addRow(ToQt(model->Caption), edit);
    }
    grid->addLayout(identity, 0, 0);
    grid->addLayout(usb, 0, 1);
    // Visibility of this group follows the GroupBox7 model in SyncFromModel.
    encryption_group_ = new QGroupBox(ToQt(model_.GroupBox7.Caption));
    encryption_group_->setObjectName(QStringLiteral("GroupBox7"));
    auto* enc = new QHBoxLayout(encryption_group_);
    auto* enc_edit = new QLineEdit;
    enc_edit->setObjectName(QStringLiteral("LeEncryption"));
    Bind(enc_edit, model_.LeEncryption);
    enc->addWidget(Caption(model_.LeEncryption.Caption));
    enc->addWidget(enc_edit, 1);
    auto* key_btn = new QPushButton;
    key_btn->setObjectName(QStringLiteral("BnKeyFile"));
    // The key file action is given the default random source.
    Bind(key_btn, model_.BnKeyFile, [this] { model_.BnKeyFileClick(settings::DefaultRandomSource()); });
    enc->addWidget(key_btn);
    grid->addWidget(encryption_group_, 1, 0, 1, 2);
    grid->setRowStretch(2, 1);
    return page;
}

QWidget* MainWindow::BuildFwSettingPage() {
    auto* page = new QWidget;
    auto* layout = new QHBoxLayout(page);
    auto* options = new QGroupBox(QStringLiteral("Options"));
    auto* options_layout = new QVBoxLayout(options);
    options_layout->setSpacing(2);
    for (auto [name, model] : {std::pair{"FlashModuleChkBox", &model_.FlashModuleChkBox},
                               std::pair{"LaterChk", &model_.LaterChk}, std::pair{"EraseChk", &model_.EraseChk},
                               std::pair{"RepairUsedChkBox", &model_.RepairUsedChkBox},
                               std::pair{"RecoverChkBox", &model_.RecoverChkBox}}) {
        auto* box = new QCheckBox;
        box->setObjectName(QString::fromLatin1(name));
        Bind(box, *model);
        options_layout->addWidget(box);
    }
    options_layout->addStretch(1);
    layout->addWidget(options);

    // The number and feature boxes only show what the settings file holds.
    auto* numbers = new QGroupBox(QStringLiteral("Parameters"));
    auto* numbers_layout = new QGridLayout(numbers);
    const std::tuple<const char*, settings::Edit*, const char*> edits[] = {
        {"DefBlkRatioEdit", &model_.DefBlkRatioEdit, "Def. Block Ratio"},
        {"ResBlkRatioEdit", &model_.ResBlkRatioEdit, "Res. Block Ratio"},
        {"Bch8RdErrThldEdit", &model_.Bch8RdErrThldEdit, "BCH8 Read Err."},
        {"Bch15RdErrThldEdit", &model_.Bch15RdErrThldEdit, "BCH15 Read Err."},
        {"Bch8EccErrCpyThldEdit", &model_.Bch8EccErrCpyThldEdit, "BCH8 ECC Copy"},
        {"Bch15EccErrCpyThldEdit", &model_.Bch15EccErrCpyThldEdit, "BCH15 ECC Copy"},
        {"WearLevFreqEdit", &model_.WearLevFreqEdit, "Wear Leveling"},
    };
    // Two columns of caption and box, four rows.
    int at = 0;
    for (auto [name, model, caption] : edits) {
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(name));
        Bind(edit, *model);
        edit->setAccessibleName(QString::fromLatin1(caption));
        // Seven boxes fill two caption/box column pairs of four rows. Example: at = 5 goes to row
        // 1, caption in column 2 and box in column 3; the fourth row of the second pair stays
        // empty.
        numbers_layout->addWidget(new QLabel(QString::fromLatin1(caption)), at % 4, 2 * (at / 4));
        numbers_layout->addWidget(edit, at % 4, 2 * (at / 4) + 1);
        ++at;
    }
    layout->addWidget(numbers);

    auto* features = new QGroupBox(QStringLiteral("Features"));
    auto* features_layout = new QGridLayout(features);
    const std::tuple<const char*, settings::CheckBox*, const char*> boxes[] = {
        {"SMARTChk", &model_.SMARTChk, "SMART"},
        {"SecurityChk", &model_.SecurityChk, "Security"},
        {"SlumberChk", &model_.SlumberChk, "Slumber"},
        {"InterleaveChk", &model_.InterleaveChk, "Interleave"},
        {"ScrambleChk", &model_.ScrambleChk, "Scramble"},
        {"RemapChk", &model_.RemapChk, "Remap"},
        {"ParalMemChk", &model_.ParalMemChk, "Parallel Memory"},
        {"SecurityEraseChk", &model_.SecurityEraseChk, "Security Erase"},
    };
    at = 0;
    for (auto [name, model, caption] : boxes) {
        auto* box = new QCheckBox;
        box->setObjectName(QString::fromLatin1(name));
        Bind(box, *model);
        // Set after Bind, so this text and name replace the model caption for these boxes.
        box->setText(QString::fromLatin1(caption));
        box->setAccessibleName(QString::fromLatin1(caption));
        // Eight boxes make two columns of four; at = 6 lands in row 2, column 1.
        features_layout->addWidget(box, at % 4, at / 4);
        ++at;
    }
    layout->addWidget(features);
    return page;
}

QWidget* MainWindow::BuildRdPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto radio = [&](const char* name, settings::CheckBox& model) {
        auto* button = new QRadioButton(ToQt(model.Caption));
        button->setObjectName(QString::fromLatin1(name));
        button->setAccessibleName(ToQt(model.Caption).trimmed());
        // The radios are not in the binding maps: SyncFromModel sets their checked state from
        // these three models, and a click selects the action through the model.
        connect(button, &QRadioButton::clicked, this, [this, &model] {
            if (!syncing_) Act([&] { model_.SelectRdAction(model); });
        });
        return button;
    };
    get_def_ = radio("GetDefTabChk", model_.GetDefTabChk);
    put_def_ = radio("PutDefTabChk", model_.PutDefTabChk);
    claim_new_ = radio("ClaimNewChk", model_.ClaimNewChk);

    auto file_row = [&](int row, QRadioButton* action, const char* edit_name, settings::Edit& edit_model,
                        const char* button_name, settings::Control& button_model, std::function<void()> on_click) {
        grid->addWidget(action, row, 0);
        auto* edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(edit_name));
        Bind(edit, edit_model);
        // The edit is named after its radio button's text.
        edit->setAccessibleName(action->text());
        grid->addWidget(edit, row, 1);
        auto* button = new QPushButton;
        button->setObjectName(QString::fromLatin1(button_name));
        Bind(button, button_model, std::move(on_click));
        grid->addWidget(button, row, 2);
    };
    file_row(0, get_def_, "TableInEdit", model_.TableInEdit, "GetDefTabBtn", model_.GetDefTabBtn,
             [this] { model_.GetDefTabBtnClick(); });
    file_row(1, put_def_, "TableOutEdit", model_.TableOutEdit, "PutDefTabBtn", model_.PutDefTabBtn,
             [this] { model_.PutDefTabBtnClick(); });
    grid->addWidget(claim_new_, 2, 0);
    auto* close_box = new QCheckBox;
    close_box->setObjectName(QStringLiteral("RebuildCloseChk"));
    Bind(close_box, model_.RebuildCloseChk);
    grid->addWidget(close_box, 2, 1);
    auto* gdp = new QLineEdit;
    gdp->setObjectName(QStringLiteral("GDPInfoEdit"));
    gdp->setReadOnly(true);
    Bind(gdp, model_.GDPInfoEdit);
    gdp->setAccessibleName(QStringLiteral("Test programs"));
    grid->addWidget(gdp, 3, 0, 1, 3);
    grid->setRowStretch(4, 1);
    return page;
}

QWidget* MainWindow::BuildSidePanel() {
    side_panel_ = new QWidget;
    side_panel_->setObjectName(QStringLiteral("SidePanel"));
    auto* layout = new QVBoxLayout(side_panel_);
    auto* load = new QPushButton;
    load->setObjectName(QStringLiteral("INILoadBtn"));
    Bind(load, model_.INILoadBtn, [this] { form_.INILoadBtnClick(); });
    auto* save = new QPushButton;
    save->setObjectName(QStringLiteral("INISaveBtn"));
    Bind(save, model_.INISaveBtn, [this] { form_.INISaveBtnClick(); });
    auto* file = new QLineEdit;
    file->setObjectName(QStringLiteral("INIFileEdit"));
    file->setReadOnly(true);
    Bind(file, model_.INIFileEdit);
    file->setAccessibleName(QStringLiteral("Settings file"));
    prod_modal_panel_ = new QLabel;
    prod_modal_panel_->setObjectName(QStringLiteral("ProdModalPanel"));
    prod_modal_panel_->setAlignment(Qt::AlignCenter);
    prod_modal_panel_->setFrameShape(QFrame::Panel);
    prod_modal_panel_->setFrameShadow(QFrame::Sunken);
    auto* rd = new QCheckBox;
    rd->setObjectName(QStringLiteral("RDCheck"));
    Bind(rd, model_.RDCheck);

    layout->addWidget(load);
    layout->addWidget(save);
    layout->addWidget(file);
    layout->addWidget(prod_modal_panel_);
    layout->addWidget(rd);
    layout->addStretch(1);
    side_panel_->setMinimumWidth(150);
    // The panel never grows past its size hint and never shrinks below 150 px.
    side_panel_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return side_panel_;
}

QWidget* MainWindow::BuildResultList() {
    list_panel_ = new QWidget;
    auto* layout = new QHBoxLayout(list_panel_);
    layout->setContentsMargins(0, 0, 0, 0);

    // Every row and cell exists from the start, so SyncList can use item() without creating items.
    list_ = new QTableWidget(SlotCount, kColumnCount);
    list_->setObjectName(QStringLiteral("ListView1"));
    list_->setAccessibleName(QStringLiteral("Result list"));
    list_->setShowGrid(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // One Tab stop: the arrow keys move inside the list, Tab leaves it.
    list_->setTabKeyNavigation(false);
    // The delegate is parented to the list, which owns it.
    list_->setItemDelegate(new KeepColoursDelegate(list_));
    list_->verticalHeader()->setVisible(false);
    // The rows share the list's height, so a larger window shows a larger list; all twelve
    // stay visible at the smallest.
    const int row_height = list_->fontMetrics().height() + 4;
    list_->verticalHeader()->setMinimumSectionSize(row_height);
    list_->verticalHeader()->setDefaultSectionSize(row_height);
    // Stretching shares the list's height among the rows; row_height is the floor, the font height
    // plus 4 px.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    list_->horizontalHeader()->setStretchLastSection(true);
    // A selected row would draw every caption bold, wider than its column.
    list_->horizontalHeader()->setHighlightSections(false);
    // Items are created here and only their texts, fonts and colours change later.
    for (int c = 0; c < kColumnCount; ++c) {
        auto* header = new QTableWidgetItem(QString::fromLatin1(run::ListColumns[static_cast<std::size_t>(c)].caption));
        list_->setHorizontalHeaderItem(c, header);
        for (int r = 0; r < SlotCount; ++r) {
            auto* item = new QTableWidgetItem;
            item->setTextAlignment(AlignmentOf(run::ListColumns[static_cast<std::size_t>(c)]));
            list_->setItem(r, c, item);
        }
    }
    // The minimum width is the frame on both sides plus the sum of the measured column widths.
    int list_width = 2 * list_->frameWidth();
    for (int c = 0; c < kColumnCount; ++c) {
        const int width = ColumnWidth(*list_, c);
        list_->setColumnWidth(c, width);
        list_width += width;
    }
    // The minimum height fits the header and SlotCount rows; with a 16 px font each row needs 20
    // px.
    list_->setMinimumSize(list_width, list_->horizontalHeader()->sizeHint().height() + SlotCount * row_height +
                                          2 * list_->frameWidth());
    for (int r = 0; r < SlotCount; ++r) list_->setRowHidden(r, true);  // no rows until the first refresh
    connect(list_, &QTableWidget::cellClicked, this, [this](int row, int) {
        if (syncing_) return;
        // The row is passed to the list model as the 0-based port row.
        form_.list().Click(row);
        // A row without an identified drive keeps no focus mark.
        if (!form_.ports().snapshot(row).Identified) list_->clearSelection();
    });
    // A double click first selects the row, then opens the dialog the list model chooses.
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (syncing_) return;
        form_.list().Click(row);
        DblClickBtnClick();
    });
    layout->addWidget(list_, 1);
    // The operator view shares the panel with the list; ToggleOperatorView shows one or the other.
    tiles_ = new OperatorView(operator_view_);
    tiles_->setVisible(false);
    layout->addWidget(tiles_, 1);

    button_panel_ = new QWidget;
    auto* buttons = new QVBoxLayout(button_panel_);
    execute_btn_ = new QPushButton(QStringLiteral("START"));
    execute_btn_->setObjectName(QStringLiteral("ExecuteBtn"));
    execute_btn_->setAccessibleName(QStringLiteral("START"));
    execute_btn_->setMinimumHeight(44);
    QFont big = execute_btn_->font();
    big.setBold(true);
    big.setPointSize(big.pointSize() + 4);
    execute_btn_->setFont(big);
    // The default button: Enter starts a run (F5 as well).
    execute_btn_->setDefault(true);
    execute_btn_->setAutoDefault(true);
    // ExecuteBtnClick routes START through start_and_close_.
    connect(execute_btn_, &QPushButton::clicked, this, [this] { ExecuteBtnClick(); });
    // What START does when it is not the production run ("START: Get Def. Table").
    execute_action_ = new QLabel;
    execute_action_->setObjectName(QStringLiteral("ExecuteActionLabel"));
    execute_action_->setWordWrap(true);
    execute_action_->setAlignment(Qt::AlignCenter);
    execute_action_->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0); font-weight: bold;"));
    // The action label shows only for an engineering action while the operator view is hidden, as
    // SyncFromModel sets it.
    execute_action_->setVisible(false);
    refresh_btn_ = new QPushButton(QStringLiteral("Refresh"));
    refresh_btn_->setObjectName(QStringLiteral("RefreshBtn"));
    refresh_btn_->setAccessibleName(QStringLiteral("Refresh"));
    connect(refresh_btn_, &QPushButton::clicked, this, [this] { RefreshBtnClick(); });
    auto* yield_box = new QGroupBox(QStringLiteral("Pass/Total"));
    auto* yield_layout = new QHBoxLayout(yield_box);
    yield_layout->setContentsMargins(4, 2, 4, 4);
    yield_edit_ = new QLineEdit;
    yield_edit_->setObjectName(QStringLiteral("YieldEdit"));
    yield_edit_->setAccessibleName(QStringLiteral("Pass/Total"));
    yield_edit_->setReadOnly(true);
    yield_edit_->setFocusPolicy(Qt::NoFocus);  // a counter to read, never a place for the caret
    yield_edit_->setAlignment(Qt::AlignCenter);
    reset_btn_ = new QPushButton(QStringLiteral("Reset"));
    reset_btn_->setObjectName(QStringLiteral("ResetYieldBtn"));
    reset_btn_->setAccessibleName(QStringLiteral("Reset"));
    // Through Act, so the reset counter is redrawn at once.
    connect(reset_btn_, &QPushButton::clicked, this, [this] { Act([this] { form_.ResetYieldBtnClick(); }); });
    yield_layout->addWidget(yield_edit_, 1);
    yield_layout->addWidget(reset_btn_);
    close_btn_ = new QPushButton(QStringLiteral("Close"));
    close_btn_->setObjectName(QStringLiteral("CloseBtn"));
    close_btn_->setAccessibleName(QStringLiteral("Close"));
    // Closing goes through closeEvent, where start_and_close_ may refuse it.
    connect(close_btn_, &QPushButton::clicked, this, &QWidget::close);
    // The caption names the view and its shortcut key in parentheses.
    operator_view_btn_ = new QPushButton(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(run::kOperatorViewCaption),
                                                                     QString::fromLatin1(run::kOperatorViewShortcut)));
    operator_view_btn_->setObjectName(QStringLiteral("OperatorViewBtn"));
    operator_view_btn_->setAccessibleName(QString::fromLatin1(run::kOperatorViewCaption));
    // The checked state mirrors the view and is set by ToggleOperatorView.
    operator_view_btn_->setCheckable(true);
    connect(operator_view_btn_, &QPushButton::clicked, this, [this] { ToggleOperatorView(); });
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    buttons->addWidget(execute_btn_);
    buttons->addWidget(execute_action_);
    // The flash-detect circle sits in the bottom panel, beside "Refresh".
    auto* refresh_row = new QHBoxLayout;
    refresh_row->addWidget(refresh_btn_, 1);
    // circle_ was created by BuildFlashSettingPage, which the constructor runs first.
    refresh_row->addWidget(circle_);
    buttons->addLayout(refresh_row);
    buttons->addWidget(yield_box);
    buttons->addStretch(1);
    buttons->addWidget(operator_view_btn_);
    buttons->addWidget(close_btn_);
    button_panel_->setMinimumWidth(150);
    button_panel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(button_panel_);
    return list_panel_;
}

void MainWindow::BuildStatusBar() {
    auto* bar = new QStatusBar;
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setSizeGripEnabled(false);
    auto* first = new QWidget;
    auto* first_layout = new QHBoxLayout(first);
    first_layout->setContentsMargins(2, 0, 2, 0);
    wait_strip_ = new WaitStrip;
    wait_strip_->setVisible(false);
    first_layout->addWidget(wait_strip_);
    first_layout->addStretch(1);
    // The panels keep the form's proportions (360 : 260 : 50) at any width.
    bar->addWidget(first, 36);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("ProgressBar1"));
    progress_->setAccessibleName(QStringLiteral("Progress"));
    // The list's overall progress is shown as a percentage on this 0 to 100 range.
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setMinimumWidth(100);
    // Pure blue, smooth.
    progress_->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid gray; background: white; } QProgressBar::chunk { background: rgb(0, 0, 255); }"));
    progress_->setVisible(false);
    auto* second = new QWidget;
    auto* second_layout = new QHBoxLayout(second);
    second_layout->setContentsMargins(0, 0, 0, 0);
    second_layout->addWidget(progress_);
    bar->addWidget(second, 26);
    percent_ = new QLabel(QStringLiteral("0%"));
    percent_->setObjectName(QStringLiteral("ProgressText"));
    percent_->setAccessibleName(QStringLiteral("Progress text"));
    // The text panel is wide enough for "100%" plus 8 px.
    percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")) + 8);
    bar->addWidget(percent_, 5);
    setStatusBar(bar);
}

// ---- drawing from the models ----

void MainWindow::SyncFromModel() {
    // While set, signals raised by writing the widgets are not taken as operator input.
    syncing_ = true;
    for (auto [widget, model] : checks_) {
        widget->setChecked(model->Checked);
        widget->setEnabled(model->Enabled);
        widget->setVisible(model->Visible);
    }
    for (auto [widget, model] : edits_) {
        const QString text = ToQt(model->Text);
        // The text is replaced only when it differs; the caret is placed from SelStart on every
        // redraw.
        if (widget->text() != text) widget->setText(text);
        widget->setCursorPosition(model->SelStart);
        widget->setEnabled(model->Enabled);
        widget->setVisible(model->Visible);
        if (model->ReadOnly) widget->setReadOnly(true);
    }
    for (auto [widget, model] : combos_) {
        QStringList items;
        for (const auto& item : model->Items) items << ToQt(item);
        QStringList shown;
        for (int i = 0; i < widget->count(); ++i) shown << widget->itemText(i);
        // Items are replaced only when the list of texts differs, since clearing the box also
        // resets its current index.
        if (shown != items) {
            widget->clear();
            widget->addItems(items);
        }
        // An index of -1 leaves the box with no current item.
        widget->setCurrentIndex(model->ItemIndex);
        widget->setEnabled(model->Enabled);
        widget->setVisible(model->Visible);
    }
    for (auto [widget, model] : buttons_) {
        widget->setEnabled(model->Enabled);
        widget->setVisible(model->Visible);
    }
    // The pages: their contents are disabled, never the tabs themselves, so the current
    // page stays where the operator put it.
    const run::WindowControls controls = run::WindowControlsOf(form_);
    // controls.pages is indexed by tab, in the order the pages were added.
    for (int i = 0; i < pages_->count(); ++i) pages_->widget(i)->setEnabled(controls.pages[static_cast<std::size_t>(i)]);
    // The model's page is shown, but a page change made here does not write back, since syncing_
    // is set.
    if (pages_->currentIndex() != model_.ActivePage) pages_->setCurrentIndex(model_.ActivePage);

    get_def_->setChecked(model_.GetDefTabChk.Checked);
    put_def_->setChecked(model_.PutDefTabChk.Checked);
    claim_new_->setChecked(model_.ClaimNewChk.Checked);
    encryption_group_->setVisible(model_.GroupBox7.Visible);
    prod_modal_panel_->setText(ToQt(model_.ProdModalPanel.Caption));
    prod_modal_panel_->setVisible(model_.ProdModalPanel.Visible);
    circle_->setVisible(model_.Shape1.Visible);
    // The circle turns green from the form's flash detection state.
    circle_->SetGreen(form_.flash_detected());

    // START says what it will do: the production run, or the RD page's action.
    const QString caption = ToQt(settings::ExecuteBtnCaption(model_));
    const bool engineering = settings::IsEngineeringAction(settings::StartActionOf(model_));
    execute_btn_->setAccessibleName(caption);
    execute_btn_->setToolTip(caption);
    execute_action_->setText(caption);
    execute_action_->setVisible(engineering && !operator_view_.visible);

    // During a run, or drive work started from the window, every control but "Close" waits.
    side_panel_->setEnabled(controls.side_panel);
    list_->setEnabled(controls.list);
    refresh_btn_->setEnabled(controls.refresh);
    reset_btn_->setEnabled(controls.reset);
    const bool usable = controls.execute;
    // The state is written when the button or the remembered state disagrees with the form's
    // verdict.
    if (usable != execute_btn_->isEnabled() || usable != execute_was_usable_) {
        execute_btn_->setEnabled(usable);
        // A refresh that makes START usable gives it the focus.
        if (usable && !execute_was_usable_ && !start_and_close_.in_start()) FocusStartIfUsable();
        execute_was_usable_ = usable;
    }
    syncing_ = false;
    // The list, status and operator view are drawn after the flag drops.
    SyncList();
    SyncStatus();
    // Refresh reports an end-of-run sound once, and it is played from here.
    PlayEndOfRunSound(operator_view_.Refresh(form_.ports(), form_.RunInProgress()));
    tiles_->Sync();
}

void MainWindow::SyncList() {
    const auto& list = form_.list();
    // An emptied list hides its rows rather than removing them, so the cells that screen
    // readers and automation clients hold stay valid.
    const bool shown = list.has_rows();
    // Rows are shown or hidden only when the list changes between empty and filled.
    if (list_shown_ != shown) {
        list_shown_ = shown;
        for (int r = 0; r < SlotCount; ++r) list_->setRowHidden(r, !shown);
    }
    if (!shown) return;
    const auto& rows = list.rows();
    for (int r = 0; r < SlotCount; ++r) {
        // rows holds one entry per slot, indexed from 0.
        const run::ResultRow& row = rows[static_cast<std::size_t>(r)];
        std::array<std::string, kColumnCount> cells;
        cells[0] = std::to_string(row.slot);
        cells[1] = row.connect;
        cells[2] = row.serial;
        for (int s = 0; s < run::StepColumnCount; ++s) cells[static_cast<std::size_t>(3 + s)] = row.steps[static_cast<std::size_t>(s)];
        cells[10] = row.status;
        for (int c = 0; c < kColumnCount; ++c) {
            QTableWidgetItem* item = list_->item(r, c);
            const QString text = ToQt(cells[static_cast<std::size_t>(c)]);
            // Unchanged cells are skipped, so font and colour are redone only when a text changes.
            if (item->text() == text) continue;
            item->setText(text);
            // The port caption keeps the list's font; the cells take the colour of their text.
            if (c == 0) continue;
            // The font starts again from the list's font, so a cell whose new text is black loses
            // the bold its old text had.
            QFont font = list_->font();
            switch (run::CellColourOf(cells[static_cast<std::size_t>(c)])) {
                case run::CellColour::RedBold:
                    font.setBold(true);
                    item->setForeground(QColor(255, 0, 0));
                    break;
                case run::CellColour::BlueBold:
                    font.setBold(true);
                    item->setForeground(QColor(0, 0, 255));
                    break;
                case run::CellColour::Black:
                    item->setForeground(QColor(0, 0, 0));
                    break;
            }
            item->setFont(font);
        }
    }
}

void MainWindow::SyncStatus() {
    const int value = form_.list().overall_progress();
    if (progress_->value() != value) progress_->setValue(value);
    const QString percent = ToQt(form_.list().progress_text());
    if (percent_->text() != percent) percent_->setText(percent);
    progress_->setVisible(form_.ProgressBarVisible());
    wait_strip_->setVisible(form_.WaitPanelVisible());
    const QString yield = ToQt(form_.YieldEditText());
    if (yield_edit_->text() != yield) yield_edit_->setText(yield);
    // The close is queued rather than run here, so this redraw finishes first.
    if (start_and_close_.AfterSync()) QTimer::singleShot(0, this, &QWidget::close);
}

// ---- buttons ----

void MainWindow::FocusStartIfUsable() {
    // Focus is given only to a visible, enabled START.
    if (execute_btn_->isVisible() && execute_btn_->isEnabled()) execute_btn_->setFocus();
}

void MainWindow::ExecuteBtnClick() {
    // START serves the event loop while its workers run; the window is redrawn from the
    // view timer meanwhile.
    const bool close = start_and_close_.Start([this] {
        SyncFromModel();
        Act([this] { form_.ExecuteBtnClick(); });
    });
    FocusStartIfUsable();
    // The close is queued so it runs after this click handler returns.
    if (close) QTimer::singleShot(0, this, &QWidget::close);
}

void MainWindow::RefreshBtnClick() {
    Act([this] { form_.RefreshBtnClick(); });
    FocusStartIfUsable();
}

void MainWindow::DblClickBtnClick() {
    // The selected slot is numbered from 1; the ports are indexed from 0. Example: slot 3 is port
    // 2.
    const int slot = form_.list().selected_slot();
    switch (form_.list().DoubleClick(form_.ports(), form_.PresentCount())) {
        case run::DoubleClickDialog::None:
            return;
        case run::DoubleClickDialog::ErrorReport: {
            ErrorForm dialog(slot - 1, form_.ports().snapshot(slot - 1).SerialNumber, form_.ErrorReportLines(slot - 1),
                             this);
            dialog.exec();
            return;
        }
        case run::DoubleClickDialog::DeviceInformation: {
            const auto info = form_.DeviceInformation(slot - 1);
            // No dialog opens when the form has no information for the port.
            if (!info) return;
            DetailForm dialog(slot - 1, form_.ports().snapshot(slot - 1).SerialNumber, *info, this);
            dialog.exec();
            return;
        }
    }
}

void MainWindow::OpenFlashInfo(const run::MainForm::FlashInfoTexts& texts) {
    FlashInfoForm dialog(texts.VendorEdit, texts.TypeEdit, texts.ChnnelBankEdit, texts.DrvCurrentEdit, this);
    dialog.exec();
    // The circle is redrawn from the form once the modal dialog has closed.
    circle_->SetGreen(form_.flash_detected());
}

void MainWindow::PressStartIfUsable() {
    // click() emits clicked, so F5 and Enter take the same path as a mouse press.
    if (execute_btn_->isVisible() && execute_btn_->isEnabled()) execute_btn_->click();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // Return or Enter without modifiers presses START while it is usable; any other key goes to
    // the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier &&
        execute_btn_->isVisible() && execute_btn_->isEnabled()) {
        event->accept();
        PressStartIfUsable();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show gives START the focus; later shows leave the focus alone.
    if (shown_once_) return;
    shown_once_ = true;
    // The window opens with START in the focus.
    FocusStartIfUsable();
}

void MainWindow::ToggleOperatorView() {
    operator_view_.Toggle();
    const bool tiles = operator_view_.visible;
    // The settings area and list are hidden while the tiles show; the button panel stays in both
    // views.
    top_->setVisible(!tiles);
    list_->setVisible(!tiles);
    tiles_->setVisible(tiles);
    operator_view_btn_->setChecked(tiles);
    // The redraw updates the action label, whose visibility depends on the view.
    SyncFromModel();
    FocusStartIfUsable();
}

void MainWindow::PlayEndOfRunSound(run::EndOfRunSound sound) {
    // One tone when every drive passed, three when any failed.
    const int tones = sound == run::EndOfRunSound::AllPassed ? 1 : sound == run::EndOfRunSound::SomeFailed ? 3 : 0;
    // Beeps are spaced 250 ms apart: three tones sound at 0, 250 and 500 ms; any other sound value
    // gives none.
    for (int i = 0; i < tones; ++i) QTimer::singleShot(i * 250, this, [] { QApplication::beep(); });
}

void MainWindow::FitToScreen() {
    // Without a screen the window keeps its size.
    const QScreen* where = screen();
    if (!where) return;
    const QRect available = where->availableGeometry();
    // Room for the frame the window system adds around the window.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(16, 40);
    // The form size, grown to the minimum hint and capped by the screen. Example: a 1366 by 728
    // area less the assumed frame caps the window at 1350 by 688, so 980 by 640 fits unchanged.
    QSize size = kFormSize.expandedTo(minimumSizeHint()).boundedTo(available.size() - frame);
    resize(size);
    // A window that would stick out of the screen moves to its top-left corner.
    if (!available.contains(QRect(pos(), size + frame))) move(available.topLeft());
}

void MainWindow::AddStationDock(QDockWidget* dock) {
    // The dock is made closable so its toggle action can show and hide it.
    dock->setFeatures(dock->features() | QDockWidget::DockWidgetClosable);
    addDockWidget(Qt::RightDockWidgetArea, dock);
    // "Station" in the status bar shows and hides the panel.
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("StationToggle"));
    toggle->setDefaultAction(dock->toggleViewAction());
    toggle->setAccessibleName(dock->windowTitle());
    statusBar()->addPermanentWidget(toggle);
    const QScreen* where = screen();
    const QRect available = where ? where->availableGeometry() : QRect();
    // Widening by the panel's minimum width plus 8 px. Example: 980 + 300 + 8 = 1288, and 1304
    // fits a 1366 px screen, so the window is widened.
    const int wanted = width() + dock->minimumWidth() + 8;
    if (!where || wanted + 16 <= available.width()) {
        resize(wanted, height());  // the list keeps its width
        return;
    }
    // The screen holds the window but not the panel beside it: the panel starts closed
    // and opens floating at the screen's right edge, where the trainer can move or dock it.
    dock->setFloating(true);
    // The floating panel is at most 420 px tall; on a 728 px area it is 420, on a 400 px area 320.
    const QSize panel(dock->minimumWidth(), std::min(available.height() - 80, 420));
    dock->resize(panel);
    dock->move(available.right() - panel.width() - 8, available.top() + 40);
    // Hidden at first; the status bar button shows it through the toggle action.
    dock->hide();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // start_and_close_ decides whether the close goes ahead; an ignored event leaves the window
    // open.
    if (start_and_close_.Close())
        event->accept();
    else
        event->ignore();
}

}  // namespace stampline::gui
