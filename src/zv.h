#pragma once

#include "Model.h"
#include "View.h"
#include "platform/widgets/Timer.h"
#include "ui_zv.h"

#include <QChar>
#include <QWidget>
#include <functional>
#include <memory>

// The main window. Its controls come from the form description zv.ui, whose
// connections bind each button's click to the handler of the same name.
class TMainForm : public QWidget, public Ui::TMainForm {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The simulation clock: stopped at start, one tick every 42 ms.
    TTimer* Ticker;

    // For tests and tools that look into the simulation.
    World& GetWorld() { return *world; }
    // The decimal separator of the velocity fields: the user's locale's unless set.
    void SetDecimalSeparator(QChar separator) { decimalSeparator = separator; }

public slots:
    void AddButtonClick();
    void TickerTimer();
    void StartButtonClick();
    void goraButtonClick();
    void dolButtonClick();
    void lewoButtonClick();
    void prawoButtonClick();
    void zoominButtonClick();
    void zoomOutButtonClick();
    void stopButtonClick();
    void ResetButtonClick();

protected:
    // Enter and Return press the focused button, as Space does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs a command under the application's guard, then redraws; a command
    // that fails is reported and skips the redraw.
    void Perform(const std::function<void()>& command);
    // The same for a clock tick, except that no tick runs while the report of
    // a failed tick is still open.
    void PerformTick(const std::function<void()>& tick);
    // Moves the view as MovedView says, then redraws; a refused move leaves
    // the view as it is and still redraws.
    void MoveView(const ViewMove& move);

    Vector TypedVelocity() const;
    void StepAsTheSliderSays();
    void Redraw();
    // The window has come to a screen of another device pixel ratio.
    void FollowPixelRatio(qreal ratio);
    // Tells assistive technology what the drawing area shows.
    void DescribeWorld();

    std::unique_ptr<World> world;
    QChar decimalSeparator;
    bool ticking = false;
};

inline constexpr int TickerInterval = 42;

// The one main window of the process.
extern TMainForm* MainForm;
