/*
 * Presses the form's buttons, types into its velocity fields and runs its clock, then checks three
 * results: the particles and view in the world, the pixels on the screen and the texts reported. A
 * press goes from the widget through the form's handler into the world and back out as a redrawn
 * frame. Tests that look for a redraw first need a known picture, either the untouched window
 * background or a white fill. Clock tests either call the tick handler directly, for exact
 * numbers, or let the event loop deliver ticks.
 */
#include "support/FormFixture.h"
#include "support/Pixels.h"
#include "support/Placed.h"
#include "support/SameParticles.h"
#include "support/PrintView.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// One pixel of the colour is enough; where it lies is not checked.
bool Shows(const QImage& screen, QRgb colour) { return !Extent(screen, colour).isEmpty(); }

// Helpers shared by the command tests. An ASSERT inside a void helper ends only that helper, so
// the calling test goes on after the failure.
class CommandTest : public FormTest {
protected:
    void Type(QLineEdit* field, const QString& text)
    {
        // The old text is deleted by a key of its own: with an empty new text no other key
        // follows, and the old text would stay.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        ASSERT_EQ(field->text(), text);
    }

    // Looks a button up by its object name. The result is null when no push button has that name,
    // so the names in the tables below must match the form's.
    QPushButton* Button(const char* name) { return form->findChild<QPushButton*>(name); }

    // True while no frame has been drawn yet. The pixel is where a particle at (20, 20) appears in
    // the default view: 20 * 11.425 = 228 across and 20 * 9 = 180 down.
    bool ShowsBackground() { return Screen().pixel(228, 180) == form->palette().color(QPalette::Window).rgb(); }

    // Covers the drawing area with white, a colour no frame has.
    void ShowStalePicture()
    {
        TCanvas& canvas = form->WorldBox->Canvas();
        canvas.Brush.Color = clWhite;
        canvas.FillRect(canvas.ClipRect());
        canvas.Flush();
        // The white must really have reached the screen, or its absence after a command would
        // prove nothing.
        ASSERT_EQ(Screen().pixel(228, 180), White);
    }
};

TEST_F(CommandTest, AddingAPairWithTheStartValuesDrawsItAtOnce)
{
    Click(form->AddButton);
    ASSERT_EQ(world().count, 2);
    // The untouched fields give x = 1 and y = 1. The y is negated for the first particle, and the
    // second gets the opposite velocity.
    EXPECT_EQ(world().particles[0].velocity.x, 1.0);
    EXPECT_EQ(world().particles[0].velocity.y, -1.0);
    EXPECT_EQ(world().particles[1].velocity.x, -1.0);
    EXPECT_EQ(world().particles[1].velocity.y, 1.0);
    const QImage screen = Screen();
    EXPECT_TRUE(Shows(screen, Black));
    EXPECT_TRUE(Shows(screen, Blue)) << "the negative member is drawn over the positive one";
    EXPECT_TRUE(Shows(screen, Green));
    EXPECT_FALSE(form->Ticker->Enabled());
    EXPECT_TRUE(reports.empty());
}

// The world's y grows downwards, from viewTop 0 to viewBottom 40, so a typed 2 means upwards and
// is stored as -2.
TEST_F(CommandTest, TheTypedYIsNegated)
{
    Type(form->xVeloc, "0");
    Type(form->yVeloc, "2");
    Click(form->AddButton);
    ASSERT_EQ(world().count, 2);
    EXPECT_EQ(world().particles[0].velocity.x, 0.0);
    EXPECT_EQ(world().particles[0].velocity.y, -2.0);
    EXPECT_EQ(world().particles[1].velocity.y, 2.0);
}

TEST_F(CommandTest, RejectedFieldsAreReportedAndChangeNothing)
{
    struct Case {
        const char* x;
        const char* y;
        const char* report;
    };
    // Text that is no number is quoted with its spaces kept, while a number beyond the range of a
    // double, about 1.8e308, gets the overflow report. A bad y after a good x must still add
    // nothing.
    const Case cases[] = {
        {"abc", "1", "'abc' is not a valid floating point value."},
        {"", "1", "'' is not a valid floating point value."},
        {"1", " 2x ", "' 2x ' is not a valid floating point value."},
        {"bad", "worse", "'bad' is not a valid floating point value."}, // x is converted first
        {"1e400", "1", "Floating point overflow."},
        {"1", "-1e999", "Floating point overflow."},
    };
    for (const Case& c : cases) {
        reports.clear();
        Type(form->xVeloc, QString::fromUtf8(c.x));
        Type(form->yVeloc, QString::fromUtf8(c.y));
        Click(form->AddButton);
        ASSERT_EQ(reports.size(), 1u) << c.x << " / " << c.y;
        EXPECT_EQ(reports[0], QString::fromUtf8(c.report));
        EXPECT_EQ(world().count, 0);
        // The cases share one form and nothing paints the background again, so a single redraw
        // would also fail the cases after it.
        EXPECT_TRUE(ShowsBackground()) << "nothing is redrawn";
        EXPECT_EQ(form->xVeloc->text(), QString::fromUtf8(c.x)) << "the fields keep their text";
        EXPECT_EQ(form->yVeloc->text(), QString::fromUtf8(c.y));
    }
}

TEST_F(CommandTest, TheDecimalSeparatorIsTheLocales)
{
    struct Case {
        QChar separator;
        const char* accepted;
        const char* rejected;
    };
    for (Case c : {Case{',', "0,5", "0.5"}, Case{'.', "0.5", "0,5"}}) {
        form->SetDecimalSeparator(c.separator);
        world().Reset();
        reports.clear();
        Type(form->xVeloc, c.accepted);
        // Spaces around the number and an exponent are accepted: -2,5e1 is -25, which is negated
        // to 25.
        Type(form->yVeloc, " -2,5e1 ");
        if (c.separator == '.')
            Type(form->yVeloc, " -2.5e1 ");
        Click(form->AddButton);
        ASSERT_EQ(world().count, 2) << c.accepted;
        EXPECT_EQ(world().particles[0].velocity.x, 0.5);
        EXPECT_EQ(world().particles[0].velocity.y, 25.0);

        Type(form->xVeloc, c.rejected);
        Click(form->AddButton);
        // The two particles are those of the accepted press; the rejected one adds none.
        EXPECT_EQ(world().count, 2);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], QStringLiteral("'%1' is not a valid floating point value.").arg(c.rejected));
    }
}

TEST_F(CommandTest, TheFieldsHaveNoLengthLimit)
{
    // A QLineEdit holds 32767 characters unless told otherwise, and setText cuts the text to that
    // limit, so 40000 shows whether it was raised.
    const QString text(40000, QLatin1Char('e'));
    form->xVeloc->setText(text);
    form->yVeloc->setText(text);
    EXPECT_EQ(form->xVeloc->text(), text);
    EXPECT_EQ(form->yVeloc->text(), text);
    Click(form->AddButton);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "'" + text + "' is not a valid floating point value.");
}

TEST_F(CommandTest, AFullStoreAddsNothingButStillRedraws)
{
    for (int i = 0; i < MaxParticles / 2; ++i)
        world().AddPair(Vector(1, 1));
    // Filling the store directly draws nothing, so any change of this pixel below comes from the
    // button.
    ASSERT_TRUE(ShowsBackground());
    // A copy, not a reference: a press that overwrote the last particle would change a reference
    // along with it.
    const Particle last = world().particles[MaxParticles - 1];
    Click(form->AddButton);
    EXPECT_EQ(world().count, MaxParticles);
    EXPECT_TRUE(SameParticles(&world().particles[MaxParticles - 1], &last, 1));
    EXPECT_FALSE(ShowsBackground());
    EXPECT_TRUE(reports.empty());
}

TEST_F(CommandTest, StartAndStopSetTheClockAndRedraw)
{
    // Stop is pressed first, with the clock off and no frame drawn, so only the command itself can
    // have replaced the background.
    Click(form->stopButton);
    EXPECT_FALSE(form->Ticker->Enabled());
    EXPECT_FALSE(ShowsBackground()) << "even a Stop that changes nothing redraws";

    Click(form->StartButton);
    EXPECT_TRUE(form->Ticker->Enabled());
    Click(form->StartButton);
    EXPECT_TRUE(form->Ticker->Enabled());
    Click(form->stopButton);
    EXPECT_FALSE(form->Ticker->Enabled());
}

TEST_F(CommandTest, ASecondStartKeepsThePeriodRunning)
{
    form->Ticker->SetEnabled(true);
    // 25 ms of the 42 ms period are used up, which leaves the 17 ms allowed below.
    QTest::qWait(25);
    form->Ticker->SetEnabled(true);
    // Restarted, the period would have 42 ms to go again.
    EXPECT_LE(form->Ticker->RemainingTime(), 17);
}

TEST_F(CommandTest, ATickStepsAsOftenAsTheSliderSaysAndDrawsOnce)
{
    for (int position : {1, 100}) {
        Place(world(), {At(20, 20, 100, Vector(1, 0))});
        form->TrackBar1->setValue(position);
        form->TickerTimer();
        // Added up step by step as the world does it: the comparison is exact, and position *
        // TimeStep could round differently.
        double expected = 20;
        for (int i = 0; i < position; ++i)
            expected += 1 * TimeStep;
        EXPECT_EQ(world().particles[0].position.x, expected) << position;
        const QImage screen = Screen();
        // The column is cut to a whole pixel, so x = 20 would give 228. The marker must be drawn
        // where the last step left the particle.
        EXPECT_EQ(screen.pixel(int(11.425 * expected), 180), Red) << position;
    }
}

TEST_F(CommandTest, TheRunningClockTicks)
{
    Place(world(), {At(20, 20, 100, Vector(1, 0))});
    Click(form->StartButton);
    // Waits for movement rather than for a fixed time, so a slow machine only takes longer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return world().particles[0].position.x > 20.002; }, 5000));
    Click(form->stopButton);
    const double stoppedAt = world().particles[0].position.x;
    // More than three periods of 42 ms, time enough for a clock that still ran to show it.
    QTest::qWait(150);
    EXPECT_EQ(world().particles[0].position.x, stoppedAt) << "no tick after Stop";
}

TEST_F(CommandTest, ResetWhileRunningKeepsTheClockSliderAndFields)
{
    Type(form->xVeloc, "3");
    Click(form->AddButton);
    form->TrackBar1->setValue(7);
    // Moves the view up by 4, to a top of -4, so that the return to 0 and 40 below is the work of
    // Reset.
    Click(form->goraButton);
    Click(form->StartButton);
    Click(form->ResetButton);
    EXPECT_EQ(world().count, 0);
    EXPECT_EQ(world().viewTop, 0.0);
    EXPECT_EQ(world().viewBottom, 40.0);
    EXPECT_TRUE(form->Ticker->Enabled());
    EXPECT_EQ(form->TrackBar1->value(), 7);
    EXPECT_EQ(form->xVeloc->text(), "3");
    EXPECT_EQ(form->yVeloc->text(), "1");
    form->TickerTimer();
    const QImage screen = Screen();
    EXPECT_FALSE(Shows(screen, Blue) || Shows(screen, Red) || Shows(screen, Green)) << "an empty black field";
}

TEST_F(CommandTest, TheClockKeepsTickingBehindACommandsReport)
{
    Place(world(), {At(20, 20, 100, Vector(1, 0))});
    form->Ticker->SetEnabled(true);
    bool movedWhileOpen = false;
    // An open box runs its own event loop; the sink does the same while "open".
    application.ReportSink = [&](const QString&, const QString& text) {
        reports.push_back(text);
        // The wait runs inside the Add command, which has not returned yet. Ticks must get through
        // a command's report, unlike the report of a failed tick in the next test.
        movedWhileOpen = QTest::qWaitFor([&] { return world().particles[0].position.x > 20.002; }, 5000);
    };
    Type(form->xVeloc, "abc");
    Click(form->AddButton);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "'abc' is not a valid floating point value.");
    EXPECT_TRUE(movedWhileOpen);
}

TEST_F(CommandTest, ATickThatAlwaysFailsOpensOneReportAtATime)
{
    // Makes each tick fail when it draws, after the handler has been entered.
    form->WorldBox->Canvas().OnChange = [] { throw std::runtime_error("no picture"); };
    int open = 0, mostOpen = 0;
    application.ReportSink = [&](const QString&, const QString& text) {
        reports.push_back(text);
        // Counts the reports open at once: up on entry, down on exit. A second one opened inside
        // the first would make mostOpen 2.
        mostOpen = std::max(mostOpen, ++open);
        // Qt's timer holds back its own tick while its handler runs; a tick
        // that arrives all the same must not open a second box.
        if (open == 1)
            form->TickerTimer();
        QTest::qWait(3 * TickerInterval);
        --open;
    };
    form->Ticker->SetEnabled(true);
    // A third report needs ticks after two failures, so an exception must neither stop the clock
    // nor leave ticks blocked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 3; }, 5000)) << "the clock goes on after a failed tick";
    form->Ticker->SetEnabled(false);
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(reports.back(), "no picture.");
}

// Every command ends with a redraw: whatever the drawing area showed is
// replaced at once by the frame of the world as the command left it. The view
// buttons move the view as MovedView says.
TEST_F(CommandTest, EveryButtonActsAndRedrawsAtOnce)
{
    struct Case {
        const char* button;
        std::optional<ViewMove> move;
        QPoint marker; // the particle at (20, 20), after the press from the default view
        QRect circle;  // its outline's pixels
    };
    const QRect unmoved(QPoint(171, 135), QPoint(284, 224));
    // A pan shifts the view by 4 units, which is 36 pixels down or about 46 across: goraButton
    // takes the marker from y = 180 to 216. Zooming keeps the centre and changes the circle's
    // width from 114 pixels to 142 or 94.
    const Case cases[] = {
        {"goraButton", PanUp, {228, 216}, QRect(QPoint(171, 171), QPoint(284, 260))},
        {"dolButton", PanDown, {228, 144}, QRect(QPoint(171, 99), QPoint(284, 188))},
        {"lewoButton", PanLeft, {274, 180}, QRect(QPoint(217, 135), QPoint(330, 224))},
        {"prawoButton", PanRight, {182, 180}, QRect(QPoint(125, 135), QPoint(238, 224))},
        {"zoominButton", ZoomIn, {228, 180}, QRect(QPoint(157, 124), QPoint(298, 235))},
        {"zoomOutButton", ZoomOut, {228, 180}, QRect(QPoint(181, 143), QPoint(274, 216))},
        {"StartButton", std::nullopt, {228, 180}, unmoved},
        {"stopButton", std::nullopt, {228, 180}, unmoved},
        {"ResetButton", std::nullopt, {-1, -1}, QRect()},
    };
    const ViewEdges start = DefaultView;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Also restores the default view, which the case before may have moved; the expected
        // pixels hold only from there.
        world().Reset();
        Place(world(), {At(20, 20, 100)});
        ShowStalePicture();
        Click(Button(c.button));
        // StartButton leaves the clock running; a tick would step the world and redraw, hiding
        // whether the press itself did.
        form->Ticker->SetEnabled(false);
        EXPECT_EQ(world().View(), c.move ? MovedView(start, *c.move).value() : start);
        const QImage screen = Screen();
        EXPECT_TRUE(Extent(screen, White).isEmpty());
        EXPECT_EQ(screen.pixel(0, 0), Black);
        if (c.marker.x() < 0) {
            EXPECT_FALSE(Shows(screen, Red)) << "the world is empty";
            continue;
        }
        // The marker is 4 by 4 pixels, from 2 before the given point to 1 after it: 226 to 229 for
        // 228.
        EXPECT_EQ(Extent(screen, Red), QRect(c.marker - QPoint(2, 2), QSize(4, 4)));
        EXPECT_EQ(Extent(screen, Green), c.circle);
        for (QPoint p : {QPoint(c.circle.left(), c.marker.y()), QPoint(c.circle.right(), c.marker.y()),
                         QPoint(c.marker.x(), c.circle.top()), QPoint(c.marker.x(), c.circle.bottom())})
            EXPECT_EQ(screen.pixel(p), Green) << p.x() << "," << p.y() << ": the outline reaches its box";
        EXPECT_EQ(screen.pixel(c.circle.left() - 1, c.marker.y()), Black);
    }
}

// At the limits a press is refused: the view stays, the picture is redrawn,
// nothing is reported.
TEST_F(CommandTest, ARefusedViewMoveStillRedraws)
{
    // The first view is 2e-14 wide, only a few steps between neighbouring doubles near 20. The
    // second is 1.6e308 wide, and a zoom out to 1.2 times that would exceed the largest double.
    const ViewEdges limits[] = {{20 - 1e-14, 20 + 1e-14, 20 - 1e-14, 20 + 1e-14}, {-8e307, 8e307, -8e307, 8e307}};
    for (const ViewEdges& view : limits) {
        world().SetView(view);
        QAbstractButton* refused = view.left > 0 ? Button("zoominButton") : Button("zoomOutButton");
        // Makes sure that the move is refused at all, or the unchanged view below would test
        // something else.
        ASSERT_EQ(MovedView(view, view.left > 0 ? ZoomIn : ZoomOut), std::nullopt);
        ShowStalePicture();
        Click(refused);
        EXPECT_EQ(world().View(), view);
        EXPECT_TRUE(Extent(Screen(), White).isEmpty()) << "redrawn";
    }
    EXPECT_TRUE(reports.empty());
}


TEST_F(CommandTest, NavigationTouchesNothingButTheView)
{
    Click(form->AddButton);
    form->TrackBar1->setValue(5);
    Click(form->StartButton);
    const World::ParticleStore before = world().particles;
    // click() calls the handlers directly instead of waiting for events, so the running clock has
    // no turn to move the particles before they are compared.
    for (auto button : {"goraButton", "dolButton", "lewoButton",
                        "prawoButton", "zoominButton", "zoomOutButton"})
        Button(button)->click();
    EXPECT_EQ(world().count, 2);
    EXPECT_TRUE(SameParticles(world().particles.data(), before.data(), 2));
    EXPECT_TRUE(form->Ticker->Enabled());
    EXPECT_EQ(form->TrackBar1->value(), 5);
}

TEST_F(CommandTest, NewPairsAppearInTheMovedView)
{
    // Five presses move the view 20 units to the right, so places chosen from the default view
    // would often fall left of it.
    for (int i = 0; i < 5; ++i)
        Click(form->prawoButton);
    for (int i = 0; i < 20; ++i)
        Click(form->AddButton);
    for (int i = 0; i < world().count; ++i) {
        // The left edge belongs to the range and the right one does not.
        EXPECT_GE(world().particles[i].position.x, world().viewLeft);
        EXPECT_LT(world().particles[i].position.x, world().viewRight);
    }
}

} // namespace
