/*
 * Draws the operator view. OperatorView lays out SlotCount PortTileWidget tiles in a four-column
 * grid, with an end-of-run sound check box below them. Sync copies each model tile into its widget
 * and the model's sound flag into the box, and ticking the box writes straight back to the model.
 * Each tile stacks a port text, a drive text, a step text, a progress bar, a verdict and a cause.
 * Refit recomputes their font sizes from the tile's height on every Show and every resize, and a
 * tile rebuilds its palette only when its state changes.
 */
#include "app/gui/operator_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "app/gui/latin1.h"

namespace stampline::gui {

namespace {

QColor ToQColor(run::Rgb rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

// Builds one tile text with an object name that tests can look up; a zero minimum size lets a long
// text shrink with the tile instead of holding the tile open.
QLabel* TileLabel(const char* name, Qt::Alignment alignment) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(alignment);
    // The tile's size comes from the grid, never from its texts; the texts follow the tile.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    label->setMinimumSize(0, 0);
    return label;
}

}  // namespace

PortTileWidget::PortTileWidget(int slot, QWidget* parent) : QFrame(parent) {
    // Names count from 1, so slot 0 becomes PortTile1.
    setObjectName(QStringLiteral("PortTile%1").arg(slot + 1));
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    port_ = TileLabel("TilePort", Qt::AlignLeft | Qt::AlignVCenter);
    // The stretch factors 3, 2, 2, 4 and 3 share the tile's height among the texts, with the
    // verdict taking the largest share; the bar's height is fixed in Refit.
    layout->addWidget(port_, 3);
    drive_ = TileLabel("TileDrive", Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(drive_, 2);
    step_ = TileLabel("TileStep", Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(step_, 2);
    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("TileProgress"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    // %p is Qt's percentage placeholder, so a progress of 40 reads "40 %".
    bar_->setFormat(QStringLiteral("%p %"));
    layout->addWidget(bar_);
    verdict_ = TileLabel("TileVerdict", Qt::AlignCenter);
    layout->addWidget(verdict_, 4);
    cause_ = TileLabel("TileCause", Qt::AlignCenter);
    cause_->setWordWrap(true);
    layout->addWidget(cause_, 3);
    setMinimumSize(150, 110);
}

void PortTileWidget::Show(const run::PortTile& tile) {
    port_->setText(ToQt(tile.port));
    drive_->setText(ToQt(tile.drive));
    step_->setText(ToQt(tile.step));
    bar_->setValue(tile.progress);
    // The bar shows while a drive is worked on; at the end the verdict takes its place.
    bar_->setVisible(tile.state == run::TileState::Running);
    step_->setVisible(tile.state == run::TileState::Running);
    verdict_->setText(ToQt(tile.verdict));
    cause_->setText(ToQt(tile.cause));
    // Refit runs after the texts are set because the shrinking of an unwrapped line depends on the
    // new text's width.
    Refit();
    // first_ forces the palette on the first Show even when the state equals the default NoDrive;
    // after that the palette is rebuilt only on a state change, not on every progress tick.
    if (first_ || state_ != tile.state) {
        first_ = false;
        state_ = tile.state;
        const run::TileColours colours = run::ColoursOf(tile.state);
        QPalette p = palette();
        p.setColor(QPalette::Window, ToQColor(colours.background));
        p.setColor(QPalette::WindowText, ToQColor(colours.text));
        setPalette(p);
    }
    setAccessibleName(ToQt(tile.port));
    QString description = ToQt(tile.drive);
    // Empty parts are skipped. For example, drive D and step S with no verdict or cause, running
    // at 40, give "D, S, 40 %".
    for (const std::string* part : {&tile.step, &tile.verdict, &tile.cause})
        if (!part->empty()) description += QStringLiteral(", ") + ToQt(*part);
    if (tile.state == run::TileState::Running) description += QStringLiteral(", %1 %").arg(tile.progress);
    setAccessibleDescription(description);
}

void PortTileWidget::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Refit();
}

void PortTileWidget::Refit() {
    // Text sizes follow the tile, so the view reads the same from a distance on any
    // screen; a line that would not fit the tile's width gets smaller.
    const int h = height();
    // Subtracting 16 removes the layout's left and right margins of 8 pixels each.
    const int w = contentsRect().width() - 16;
    auto sized = [&](QLabel* label, double share, bool bold) {
        QFont f = label->font();
        f.setBold(bold);
        // This is height times share, never below 10 px. A 110 px tile gives the verdict 30 px and
        // the cause max(10, 9) = 10 px.
        int px = std::max(10, static_cast<int>(h * share));
        f.setPixelSize(px);
        // The wrapped cause is left to wrap. Other lines step down one pixel at a time until they
        // fit w or reach 10 px, so a text can still overflow at 10 px.
        if (!label->wordWrap()) {
            while (px > 10 && QFontMetrics(f).horizontalAdvance(label->text()) > w) f.setPixelSize(--px);
        }
        label->setFont(f);
    };
    sized(port_, 0.16, true);
    sized(drive_, 0.11, false);
    sized(step_, 0.11, false);
    sized(verdict_, 0.28, true);
    sized(cause_, 0.09, true);
    // The bar is a ninth of the tile's height, at least 12 px: 110 gives 12, and 180 gives 20.
    bar_->setFixedHeight(std::max(12, h / 9));
}

OperatorView::OperatorView(run::OperatorViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("OperatorView"));
    setAccessibleName(QString::fromLatin1(run::kOperatorViewCaption));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    // Four tiles a row, ports 1-4 on top.
    for (int slot = 0; slot < SlotCount; ++slot) {
        // Tiles are created without a parent; adding them to the grid inside this widget's layout
        // reparents them to the view.
        tiles_[static_cast<std::size_t>(slot)] = new PortTileWidget(slot);
        // Slot 5 lands at row 1, column 1, the sixth port.
        grid->addWidget(tiles_[static_cast<std::size_t>(slot)], slot / 4, slot % 4);
    }
    // Equal stretches keep every tile the same size as the view grows.
    for (int r = 0; r < 3; ++r) grid->setRowStretch(r, 1);
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    layout->addLayout(grid, 1);
    sound_ = new QCheckBox(QString::fromLatin1(run::kEndOfRunSoundCaption));
    sound_->setObjectName(QStringLiteral("EndOfRunSoundChk"));
    sound_->setAccessibleName(sound_->text());
    connect(sound_, &QCheckBox::toggled, this, [this](bool on) { model_.sound = on; });
    layout->addWidget(sound_);
    // Syncing here lets the tiles show the model before the first paint.
    Sync();
}

void OperatorView::Sync() {
    for (int slot = 0; slot < SlotCount; ++slot)
        tiles_[static_cast<std::size_t>(slot)]->Show(model_.tiles()[static_cast<std::size_t>(slot)]);
    // Comparing first means a Sync does not emit toggled when nothing changed; when it does
    // change, toggled writes back the same value.
    if (sound_->isChecked() != model_.sound) sound_->setChecked(model_.sound);
}

}  // namespace stampline::gui
