// SPDX-License-Identifier: GPL-2.0-or-later
#include "grabreel/app/CaptureForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "avifile/AVIFile.h"
#include "grabreel/app/AddressTexts.h"
#include "grabreel/app/Application.h"
#include "grabreel/app/MainUnit.h"
#include "grabreel/app/RecordingControl.h"
#include "grabreel/app/RecordingIndicator.h"
#include "grabreel/recorder/CaptureSession.h"
#include "grabreel/wizard/CaptureTarget.h"
#include "grabreel/wizard/WizardLayout.h"
#include "hookling/hookling.h"
#include "platform/PlatformLoader.h"
#include "platform/SharedLibrary.h"

namespace {

// The layout is designed for a sans-serif face of 11 pixels whose glyphs run about 6 % narrower than
// Liberation Sans (metric-compatible with Arial); narrowed by that much, every caption fits its control.
constexpr int kDesignedFontPixels = 11;
constexpr int kDesignedFontStretch = 94;

// Group boxes as designed: the frame starts half a line down and the caption sits on it, so the first
// row of children (16 pixels down) clears the caption.
const char* const kDesignedStyleSheet = R"(
QGroupBox { border: 2px groove palette(mid); margin-top: 6px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0px 1px; }
)";

}  // namespace

TCaptureForm::TCaptureForm(QWidget* parent) : QWidget(parent) {
    CaptureForm = this;
    Q_INIT_RESOURCE(grabreel);  // the help icon lives in the static core library's resources
    setupUi(this);
    createComponents();
    bindHandlers();
    FormCreate();
}

TCaptureForm::~TCaptureForm() {
    FormDestroy();
    CaptureForm = nullptr;  // callbacks that arrive during the rest of the shutdown find no window
}

RecordingBackend& TCaptureForm::recordingBackend() {
    if (!recordingBackend_) recordingBackend_ = makeScreenAviBackend();
    return *recordingBackend_;
}

void TCaptureForm::setRecordingBackend(std::unique_ptr<RecordingBackend> backend) {
    recordingBackend_ = std::move(backend);
}

void TCaptureForm::createComponents() {
    // A single fixed-size border with a close button only, above other windows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    QFont designed(QStringLiteral("Liberation Sans"));
    designed.setPixelSize(kDesignedFontPixels);
    designed.setStretch(kDesignedFontStretch);
    setFont(designed);
    setStyleSheet(QString::fromLatin1(kDesignedStyleSheet));
    moveToDesignedPlace();

    SaveDialog1 = new SaveFileDialog(this);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setDefaultSuffix(QStringLiteral("avi"));
    SaveDialog1->setNameFilter(QStringLiteral("AVI Movies (*.avi)"));

    Timer1 = new QTimer(this);
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(66);
    KillTimer = new QTimer(this);
    KillTimer->setTimerType(Qt::PreciseTimer);

    PopupMenu1 = new QMenu(this);
    AboutMI = PopupMenu1->addAction(QStringLiteral("About..."));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(mapToGlobal(at)); });

    HelpImg->installEventFilter(this);

    SoundCombo = new QComboBox(GroupBox4);
    SoundCombo->setObjectName(QStringLiteral("SoundCombo"));
    const wizard::Place place = wizard::kSoundChoicePlace;
    SoundCombo->setGeometry(place.x, place.y, place.width, place.height);
    for (const char* item : wizard::kSoundChoices) SoundCombo->addItem(QString::fromLatin1(item));
    SoundCombo->setCurrentIndex(0);
    SoundCombo->setToolTip(QStringLiteral("The sound recorded beside the pictures"));
    setTabOrder(ChangeCompBtn, SoundCombo);
}

void TCaptureForm::moveToDesignedPlace() {
    // The window at its tallest step, with room for a window manager's title bar and borders.
    constexpr int kFrameWidth = 8;
    constexpr int kFrameHeight = 32;
    int tallestStep = 0;
    for (const QGroupBox* box : {GroupBox1, GroupBox2_1, GroupBox2_2, GroupBox3, GroupBox4, GroupBox5})
        tallestStep = std::max(tallestStep, box->height());
    const int tallest = tallestStep + HelpGBox->height() + StartBtn->height() + 29 + kFrameHeight;
    const int widest = 290 + kFrameWidth;
    // At a large scale factor the designed place would put the window partly off a small screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
    const platform::Point place = platform::keepInside(
        {271, 105}, widest, tallest,
        {available.left(), available.top(), available.right() + 1, available.bottom() + 1});
    move(place.x, place.y);
}

void TCaptureForm::bindHandlers() {
    connect(MCurCBox, &QCheckBox::clicked, this, &TCaptureForm::MCurCBoxClick);
    connect(FPSCombo, &QComboBox::currentIndexChanged, this, &TCaptureForm::FPSComboChange);
    connect(WindCombo, &QComboBox::activated, this, &TCaptureForm::WindComboChange);
    connect(RefreshBtn, &QPushButton::clicked, this, &TCaptureForm::RefreshListMIClick);
    connect(ClientFullRGroup, &TRadioGroup::clicked, this, &TCaptureForm::ClientFullRGroupClick);
    for (TCSpinEdit* region : {RLeft, RTop, RWidth, RHeight})
        connect(region, &TCSpinEdit::changed, this, &TCaptureForm::UpdateCaptRect);
    connect(PresetsRGroup, &TRadioGroup::clicked, this, &TCaptureForm::PresetsRGroupClick);
    connect(WSpinEdit, &TCSpinEdit::changed, this, &TCaptureForm::SizeSpinChange);
    connect(HSpinEdit, &TCSpinEdit::changed, this, &TCaptureForm::SizeSpinChange);
    connect(ShowRegCBox, &QCheckBox::clicked, this, &TCaptureForm::ShowRegCBoxClick);
    connect(BrowseBtn, &QPushButton::clicked, this, &TCaptureForm::BrowseBtnClick);
    connect(ChangeCompBtn, &QPushButton::clicked, this, &TCaptureForm::ChangeCompBtnClick);
    connect(SecondsSpinEdit, &TCSpinEdit::changed, this, &TCaptureForm::SecondsSpinEditChange);
    connect(StartBtn, &QPushButton::clicked, this, &TCaptureForm::StartBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, &TCaptureForm::NextBtnClick);
    connect(Timer1, &QTimer::timeout, this, &TCaptureForm::Timer1Timer);
    connect(KillTimer, &QTimer::timeout, this, &TCaptureForm::KillTimerTimer);
    connect(AboutMI, &QAction::triggered, this, &TCaptureForm::AboutMIClick);
}

void TCaptureForm::FormCreate() {
    HelpMemo->setPlainText(QString::fromStdString(helpText(static_cast<size_t>(StepPos - 1))));
    setFixedSize(290, StartBtn->y() + StartBtn->height() + 8);

    HookLibrary = platform::SharedLibrary::load(HookLibraryName);
    if (!HookLibrary) {
        Application.MessageBox(
            missingLibraryText(HookLibraryName, platform::programFolder(), DownloadAddress), AppTitle,
            MB_ICONERROR);
        Application.Terminate();
        return;
    }

    AVIFileInit();
    StopRequested = false;

    StepBoxes = {nullptr, GroupBox1, GroupBox2_1, GroupBox2_2, GroupBox3, GroupBox4, GroupBox5};
    for (int position = 2; position <= 6; ++position) {
        QGroupBox* box = StepBoxes[static_cast<size_t>(position)];
        box->move(box->x(), GroupBox1->y());
        box->move(GroupBox1->x(), box->y());
    }

    const platform::Size screen = platform::screenCapture().displaySize();
    ScreenWidth = screen.width;
    ScreenHeight = screen.height;
    DisableChoicesNotOffered(*this);
}

void TCaptureForm::FormDestroy() {
    StopRecording();
    AVIFileExit();
    if (HookLibrary) {
        if (auto end = HookLibrary.find<decltype(EndKBHook)>("EndKBHook")) end();
        if (auto end = HookLibrary.find<decltype(EndMouseHook)>("EndMouseHook")) end();
        HookLibrary.reset();
    }
}

void TCaptureForm::showEvent(QShowEvent* event) {
    // The window is shown once per run; the wizard's reset belongs to that first showing.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
    QWidget::showEvent(event);
}

void TCaptureForm::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the application, whatever other windows are open.
    Application.Terminate();
    event->accept();
}

bool TCaptureForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == HelpImg && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        HelpImgClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
