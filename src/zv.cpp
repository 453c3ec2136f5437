#include "zv.h"

#include "platform/widgets/Application.h"
#include "platform/gui/StrToFloat.h"

#include <QLabel>
#include <cmath>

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

    world = std::make_unique<World>(WorldBox->width(), WorldBox->height());
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::Redraw() { world->Draw(WorldBox->Canvas()); }

void TMainForm::AddButtonClick()
{
    Application->Guard([this] {
        const double x = StrToFloat(xVeloc->text(), decimalSeparator);
        const double y = StrToFloat(yVeloc->text(), decimalSeparator);
        // World y grows downwards, so a typed upward speed is negated.
        world->AddPair(Vector(x, -y));
        Redraw();
    });
}

void TMainForm::TickerTimer()
{
    // A failure that recurs on every tick must not stack up error boxes: no
    // tick runs while a report is open.
    if (Application->Reporting())
        return;
    Application->Guard([this] {
        const int steps = TrackBar1->value();
        for (int i = 0; i < steps; ++i)
            world->Step();
        Redraw();
    });
}

void TMainForm::StartButtonClick()
{
    Application->Guard([this] {
        Ticker->SetEnabled(true);
        Redraw();
    });
}

void TMainForm::stopButtonClick()
{
    Application->Guard([this] {
        Ticker->SetEnabled(false);
        Redraw();
    });
}

void TMainForm::ResetButtonClick()
{
    Application->Guard([this] {
        world->Reset();
        Redraw();
    });
}

void TMainForm::MoveView(double dLeft, double dRight, double dTop, double dBottom)
{
    const double left = world->viewLeft + dLeft, right = world->viewRight + dRight;
    const double top = world->viewTop + dTop, bottom = world->viewBottom + dBottom;
    if (!(std::isfinite(left) && std::isfinite(right) && std::isfinite(top) && std::isfinite(bottom) &&
          left < right && top < bottom))
        return;
    world->viewLeft = left;
    world->viewRight = right;
    world->viewTop = top;
    world->viewBottom = bottom;
}

void TMainForm::goraButtonClick()
{
    Application->Guard([this] {
        const double step = ViewStep * world->ViewHeight();
        MoveView(0, 0, -step, -step);
        Redraw();
    });
}

void TMainForm::dolButtonClick()
{
    Application->Guard([this] {
        const double step = ViewStep * world->ViewHeight();
        MoveView(0, 0, step, step);
        Redraw();
    });
}

void TMainForm::lewoButtonClick()
{
    Application->Guard([this] {
        const double step = ViewStep * world->ViewWidth();
        MoveView(-step, -step, 0, 0);
        Redraw();
    });
}

void TMainForm::prawoButtonClick()
{
    Application->Guard([this] {
        const double step = ViewStep * world->ViewWidth();
        MoveView(step, step, 0, 0);
        Redraw();
    });
}

void TMainForm::zoominButtonClick()
{
    Application->Guard([this] {
        const double across = ViewStep * world->ViewWidth();
        const double down = ViewStep * world->ViewHeight();
        MoveView(across, -across, down, -down);
        Redraw();
    });
}

void TMainForm::zoomOutButtonClick()
{
    Application->Guard([this] {
        const double across = ViewStep * world->ViewWidth();
        const double down = ViewStep * world->ViewHeight();
        MoveView(-across, across, -down, down);
        Redraw();
    });
}
