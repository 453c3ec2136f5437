#include "zv.h"

#include "platform/widgets/Application.h"
#include "platform/gui/StrToFloat.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

TMainForm* MainForm = nullptr;

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), Ticker(new TTimer(this)), decimalSeparator(LocaleDecimalSeparator())
{
    setupUi(this);
    // Qt applies only the size of a top-level form description; the place is ours.
    move(117, 119);
    // Every control uses the form's font: 13 pixels high.
    QFont formFont = font();
    formFont.setPixelSize(13);
    formFont.setStyleHint(QFont::SansSerif);
    setFont(formFont);
    // Labels size themselves to their caption in the form's font; the form
    // description holds their sizes at design time in the original font.
    for (QLabel* label : findChildren<QLabel*>())
        label->resize(label->sizeHint().width(), label->height());

    Ticker->SetInterval(TickerInterval);
    connect(Ticker, &TTimer::OnTimer, this, &TMainForm::TickerTimer);

    // The world's bitmap has the drawing area's size in the device pixels of
    // the screen the window opens on, and of each screen it moves to.
    WorldBox->SetPixelRatio(screen()->devicePixelRatio());
    const QSize pixels = WorldBox->PictureSize();
    world = std::make_unique<World>(pixels.width(), pixels.height());
    WorldBox->OnPixelRatioChange = [this](qreal ratio) { FollowPixelRatio(ratio); };
    DescribeWorld();

    // The buttons are not auto-default (none of them may become the default
    // button that Enter presses wherever the focus is), so they would ignore
    // Enter; the filter lets Enter and Return press the focused one.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->installEventFilter(this);
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
            button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::AddButtonClick() { Perform([this] { world->AddPair(TypedVelocity()); }); }
void TMainForm::TickerTimer() { PerformTick([this] { StepAsTheSliderSays(); }); }
void TMainForm::StartButtonClick() { Perform([this] { Ticker->SetEnabled(true); }); }
void TMainForm::stopButtonClick() { Perform([this] { Ticker->SetEnabled(false); }); }
void TMainForm::ResetButtonClick() { Perform([this] { world->Reset(); }); }

void TMainForm::goraButtonClick() { MoveView(PanUp); }
void TMainForm::dolButtonClick() { MoveView(PanDown); }
void TMainForm::lewoButtonClick() { MoveView(PanLeft); }
void TMainForm::prawoButtonClick() { MoveView(PanRight); }
void TMainForm::zoominButtonClick() { MoveView(ZoomIn); }
void TMainForm::zoomOutButtonClick() { MoveView(ZoomOut); }

void TMainForm::Perform(const std::function<void()>& command)
{
    Application->Guard([&] {
        command();
        Redraw();
    });
}

void TMainForm::PerformTick(const std::function<void()>& tick)
{
    // A failure that recurs on every tick would open one box per tick, each
    // inside the last. Ticks are skipped only while a tick is under way, which
    // outside its own code means while its report is open: a report raised
    // by a command leaves the clock running behind it. (Qt's timer already
    // holds back its own next tick until the handler returns; this does not
    // rely on it.)
    if (ticking)
        return;
    ticking = true;
    Perform(tick);
    ticking = false;
}

void TMainForm::MoveView(const ViewMove& move)
{
    Perform([&] {
        if (const std::optional<ViewEdges> moved = MovedView(world->View(), move))
            world->SetView(*moved);
    });
}

Vector TMainForm::TypedVelocity() const
{
    const double x = StrToFloat(xVeloc->text(), decimalSeparator);
    const double y = StrToFloat(yVeloc->text(), decimalSeparator);
    // World y grows downwards, so a typed upward speed is negated.
    return Vector(x, -y);
}

void TMainForm::StepAsTheSliderSays()
{
    for (int steps = TrackBar1->value(); steps > 0; --steps)
        world->Step();
}

void TMainForm::FollowPixelRatio(qreal ratio)
{
    // On a screen of another scale the picture would be scaled, markers and
    // outlines blurred: the bitmap takes the new size in device pixels, the
    // view stays, and a frame that was showing is drawn again at once.
    Application->Guard([&] {
        const QSize pixels = WorldBox->PictureSize(ratio);
        world->bitmap->SetWidth(pixels.width());
        world->bitmap->SetHeight(pixels.height());
        WorldBox->SetPixelRatio(ratio);
        if (WorldBox->Drawn())
            Redraw();
    });
}

void TMainForm::Redraw()
{
    world->Draw(WorldBox->Canvas());
    DescribeWorld();
}

void TMainForm::DescribeWorld()
{
    const QString description = QStringLiteral("Liczba cząstek: %1").arg(world->count);
    // Each change is announced to assistive technology; a tick changes nothing.
    if (WorldBox->accessibleDescription() != description)
        WorldBox->setAccessibleDescription(description);
}
