#pragma once

#include "Model.h"
#include "platform/widgets/Timer.h"
#include "ui_zv.h"

#include <QChar>
#include <QWidget>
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

private:
    // Moves the view window's edges; a move that would leave the window empty,
    // inverted or not finite is refused and the view stays as it was.
    void MoveView(double dLeft, double dRight, double dTop, double dBottom);
    void Redraw();

    std::unique_ptr<World> world;
    QChar decimalSeparator;
};

inline constexpr int TickerInterval = 42;
// Each pan or zoom moves the view's edges by this share of its extent.
inline constexpr double ViewStep = 0.1;

// The one main window of the process.
extern TMainForm* MainForm;
