#include "FormFixture.h"
#include "Pixels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace {

bool Shows(const QImage& screen, QRgb colour) { return !Extent(screen, colour).isEmpty(); }

class CommandTest : public FormTest {
protected:
    void Type(QLineEdit* field, const QString& text)
    {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        ASSERT_EQ(field->text(), text);
    }

    QPushButton* Button(const char* name) { return form->findChild<QPushButton*>(name); }

    bool ShowsBackground() { return Screen().pixel(228, 180) == form->palette().color(QPalette::Window).rgb(); }

    struct View {
        double viewLeft, viewRight, viewTop, viewBottom;
    };
    View CurrentView() { return {world().viewLeft, world().viewRight, world().viewTop, world().viewBottom}; }

    // Covers the drawing area with white, a colour no frame has.
    void ShowStalePicture()
    {
        TCanvas& canvas = form->WorldBox->Canvas();
        canvas.Brush.Color = clWhite;
        canvas.FillRect(canvas.ClipRect());
        canvas.Flush();
        ASSERT_EQ(Screen().pixel(228, 180), White);
    }

    // One particle, by hand, so that its pixel is known.
    void PlaceOne(double x, double y, double charge, Vector velocity = Vector())
    {
        world().count = 1;
        world().particles[0] = Particle(Vector(x, y), velocity, charge, ParticleSize);
    }
};

TEST_F(CommandTest, AddingAPairWithTheStartValuesDrawsItAtOnce)
{
    Click(form->AddButton);
    ASSERT_EQ(world().count, 2);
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
        Type(form->yVeloc, " -2,5e1 ");
        if (c.separator == '.')
            Type(form->yVeloc, " -2.5e1 ");
        Click(form->AddButton);
        ASSERT_EQ(world().count, 2) << c.accepted;
        EXPECT_EQ(world().particles[0].velocity.x, 0.5);
        EXPECT_EQ(world().particles[0].velocity.y, 25.0);

        Type(form->xVeloc, c.rejected);
        Click(form->AddButton);
        EXPECT_EQ(world().count, 2);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], QStringLiteral("'%1' is not a valid floating point value.").arg(c.rejected));
    }
}

TEST_F(CommandTest, TheFieldsHaveNoLengthLimit)
{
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
    ASSERT_TRUE(ShowsBackground());
    const Particle last = world().particles[MaxParticles - 1];
    Click(form->AddButton);
    EXPECT_EQ(world().count, MaxParticles);
    EXPECT_EQ(std::memcmp(&world().particles[MaxParticles - 1], &last, sizeof(Particle)), 0);
    EXPECT_FALSE(ShowsBackground());
    EXPECT_TRUE(reports.empty());
}

TEST_F(CommandTest, StartAndStopSetTheClockAndRedraw)
{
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
    QTest::qWait(25);
    form->Ticker->SetEnabled(true);
    // Restarted, the period would have 42 ms to go again.
    EXPECT_LE(form->Ticker->RemainingTime(), 17);
}

TEST_F(CommandTest, ATickStepsAsOftenAsTheSliderSaysAndDrawsOnce)
{
    for (int position : {1, 100}) {
        PlaceOne(20, 20, 100, Vector(1, 0));
        form->TrackBar1->setValue(position);
        form->TickerTimer();
        double expected = 20;
        for (int i = 0; i < position; ++i)
            expected += 1 * TimeStep;
        EXPECT_EQ(world().particles[0].position.x, expected) << position;
        const QImage screen = Screen();
        EXPECT_EQ(screen.pixel(int(11.425 * expected), 180), Red) << position;
    }
}

TEST_F(CommandTest, TheRunningClockTicks)
{
    PlaceOne(20, 20, 100, Vector(1, 0));
    Click(form->StartButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return world().particles[0].position.x > 20.002; }, 5000));
    Click(form->stopButton);
    const double stoppedAt = world().particles[0].position.x;
    QTest::qWait(150);
    EXPECT_EQ(world().particles[0].position.x, stoppedAt) << "no tick after Stop";
}

TEST_F(CommandTest, ResetWhileRunningKeepsTheClockSliderAndFields)
{
    Type(form->xVeloc, "3");
    Click(form->AddButton);
    form->TrackBar1->setValue(7);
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
    PlaceOne(20, 20, 100, Vector(1, 0));
    form->Ticker->SetEnabled(true);
    bool movedWhileOpen = false;
    // An open box runs its own event loop; the sink does the same while "open".
    application.ReportSink = [&](const QString&, const QString& text) {
        reports.push_back(text);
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
    form->WorldBox->Canvas().OnChange = [] { throw std::runtime_error("no picture"); };
    int open = 0, mostOpen = 0;
    application.ReportSink = [&](const QString&, const QString& text) {
        reports.push_back(text);
        mostOpen = std::max(mostOpen, ++open);
        // Qt's timer holds back its own tick while its handler runs; a tick
        // that arrives all the same must not open a second box.
        if (open == 1)
            form->TickerTimer();
        QTest::qWait(3 * TickerInterval);
        --open;
    };
    form->Ticker->SetEnabled(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 3; }, 5000)) << "the clock goes on after a failed tick";
    form->Ticker->SetEnabled(false);
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(reports.back(), "no picture.");
}

// From the default view, each view button moves the edges by a tenth of the extent.
TEST_F(CommandTest, ViewButtonsMoveTheWindowByATenth)
{
    struct Case {
        const char* button;
        double left, right, top, bottom;
    };
    const Case cases[] = {
        {"goraButton", 0, 40, -4, 36},    {"dolButton", 0, 40, 4, 44},
        {"lewoButton", -4, 36, 0, 40},    {"prawoButton", 4, 44, 0, 40},
        {"zoominButton", 4, 36, 4, 36},   {"zoomOutButton", -4, 44, -4, 44},
    };
    for (const Case& c : cases) {
        world().Reset();
        Click(Button(c.button));
        EXPECT_DOUBLE_EQ(world().viewLeft, c.left) << Button(c.button)->text().toStdString();
        EXPECT_DOUBLE_EQ(world().viewRight, c.right) << Button(c.button)->text().toStdString();
        EXPECT_DOUBLE_EQ(world().viewTop, c.top) << Button(c.button)->text().toStdString();
        EXPECT_DOUBLE_EQ(world().viewBottom, c.bottom) << Button(c.button)->text().toStdString();
    }
}

// Every command ends with a redraw: whatever the drawing area showed is
// replaced at once by the frame of the world as the command left it.
TEST_F(CommandTest, EveryCommandRedrawsAtOnce)
{
    struct Case {
        const char* button;
        QPoint marker;   // the particle at (20, 20), after the press from the default view
        int circleLeft;  // the leftmost column of its circle, on the marker's row
    };
    const Case cases[] = {
        {"goraButton", {228, 216}, 171},   {"dolButton", {228, 144}, 171},
        {"lewoButton", {274, 180}, 217},   {"prawoButton", {182, 180}, 125},
        {"zoominButton", {228, 180}, 157}, {"zoomOutButton", {228, 180}, 181},
        {"StartButton", {228, 180}, 171},  {"stopButton", {228, 180}, 171},
        {"ResetButton", {-1, -1}, -1},
    };
    for (const Case& c : cases) {
        world().Reset();
        PlaceOne(20, 20, 100);
        ShowStalePicture();
        Click(Button(c.button));
        form->Ticker->SetEnabled(false);
        const QImage screen = Screen();
        EXPECT_TRUE(Extent(screen, White).isEmpty()) << c.button;
        EXPECT_EQ(screen.pixel(0, 0), Black) << c.button;
        if (c.marker.x() < 0) {
            EXPECT_FALSE(Shows(screen, Red)) << c.button << ": the world is empty";
            continue;
        }
        EXPECT_EQ(Extent(screen, Red), QRect(c.marker - QPoint(2, 2), QSize(4, 4))) << c.button;
        EXPECT_EQ(screen.pixel(c.circleLeft, c.marker.y()), Green) << c.button;
        EXPECT_EQ(screen.pixel(c.circleLeft - 1, c.marker.y()), Black) << c.button;
    }
}

TEST_F(CommandTest, ThePictureFollowsTheView)
{
    struct Case {
        const char* button;
        QPoint marker; // the particle at (20, 20)
        QRect circle;
    };
    const Case cases[] = {
        {"goraButton", {228, 216}, QRect(QPoint(171, 171), QPoint(284, 260))},
        {"lewoButton", {274, 180}, QRect(QPoint(217, 135), QPoint(330, 224))},
        {"zoominButton", {228, 180}, QRect(QPoint(157, 124), QPoint(298, 235))},
    };
    for (const Case& c : cases) {
        world().Reset();
        PlaceOne(20, 20, 100);
        Click(Button(c.button));
        const QImage screen = Screen();
        EXPECT_EQ(screen.pixel(c.marker), Red);
        EXPECT_EQ(screen.pixel(c.marker - QPoint(2, 2)), Red);
        EXPECT_EQ(screen.pixel(c.marker + QPoint(1, 1)), Red);
        EXPECT_NE(screen.pixel(c.marker + QPoint(2, 2)), Red);
        for (QPoint p : {QPoint(c.circle.left(), c.marker.y()), QPoint(c.circle.right(), c.marker.y()),
                         QPoint(c.marker.x(), c.circle.top()), QPoint(c.marker.x(), c.circle.bottom())})
            EXPECT_EQ(screen.pixel(p), Green) << p.x() << "," << p.y();
    }
}

TEST_F(CommandTest, ZoomInThenOutDoesNotReturnToTheStart)
{
    Click(form->zoominButton);
    Click(form->zoomOutButton);
    EXPECT_NEAR(world().viewLeft, 0.8, 1e-12);
    EXPECT_NEAR(world().viewRight, 39.2, 1e-12);
    EXPECT_NEAR(world().viewTop, 0.8, 1e-12);
    EXPECT_NEAR(world().viewBottom, 39.2, 1e-12);
}

TEST_F(CommandTest, TenPressesOfAButton)
{
    for (int i = 0; i < 10; ++i)
        Click(form->zoominButton);
    EXPECT_NEAR(world().viewRight - world().viewLeft, 40 * std::pow(0.8, 10), 1e-12);
    EXPECT_NEAR(world().viewLeft + world().viewRight, 40, 1e-12);
    EXPECT_NEAR(world().viewBottom - world().viewTop, 4.294967296, 1e-9);

    world().Reset();
    for (int i = 0; i < 10; ++i)
        Click(form->goraButton);
    EXPECT_NEAR(world().viewTop, -40, 1e-12);
    EXPECT_NEAR(world().viewBottom, 0, 1e-12);
}

TEST_F(CommandTest, NavigationTouchesNothingButTheView)
{
    Click(form->AddButton);
    form->TrackBar1->setValue(5);
    Click(form->StartButton);
    const World::ParticleStore before = world().particles;
    for (auto button : {"goraButton", "dolButton", "lewoButton",
                        "prawoButton", "zoominButton", "zoomOutButton"})
        Button(button)->click();
    EXPECT_EQ(world().count, 2);
    EXPECT_EQ(std::memcmp(world().particles.data(), before.data(), 2 * sizeof(Particle)), 0);
    EXPECT_TRUE(form->Ticker->Enabled());
    EXPECT_EQ(form->TrackBar1->value(), 5);
}

TEST_F(CommandTest, NewPairsAppearInTheMovedView)
{
    for (int i = 0; i < 5; ++i)
        Click(form->prawoButton);
    for (int i = 0; i < 20; ++i)
        Click(form->AddButton);
    for (int i = 0; i < world().count; ++i) {
        EXPECT_GE(world().particles[i].position.x, world().viewLeft);
        EXPECT_LT(world().particles[i].position.x, world().viewRight);
    }
}

TEST_F(CommandTest, ZoomingOutStopsBeforeAnExtentOverflows)
{
    for (int i = 0; i < 4000; ++i) {
        form->zoomOutButtonClick();
        const World& w = world();
        ASSERT_TRUE(std::isfinite(w.viewLeft) && std::isfinite(w.viewRight) && std::isfinite(w.viewRight - w.viewLeft))
            << "press " << i;
        ASSERT_TRUE(std::isfinite(w.viewTop) && std::isfinite(w.viewBottom) && std::isfinite(w.viewBottom - w.viewTop))
            << "press " << i;
    }
    EXPECT_GT(world().viewRight - world().viewLeft, 1e307) << "it did zoom out";
    const double width = world().viewRight - world().viewLeft;
    form->zoominButtonClick();
    EXPECT_LT(world().viewRight - world().viewLeft, width) << "and can zoom in again";
}

// Deep in, the view keeps a step that can still move its edges: it can be
// panned and zoomed out again.
TEST_F(CommandTest, ADeepZoomCanBeUndone)
{
    for (int i = 0; i < 300; ++i)
        form->zoominButtonClick();
    const double deepWidth = world().viewRight - world().viewLeft;
    EXPECT_LT(deepWidth, 1e-12) << "zoomed in far below the default";
    EXPECT_GT(deepWidth, 0);

    struct Case {
        const char* button;
        bool across, down; // the axes whose edges must move
    };
    const Case cases[] = {{"zoomOutButton", true, true}, {"goraButton", false, true}, {"dolButton", false, true},
                          {"lewoButton", true, false},   {"prawoButton", true, false}};
    for (const Case& c : cases) {
        const View before = CurrentView();
        Button(c.button)->click();
        EXPECT_EQ(world().viewLeft != before.viewLeft && world().viewRight != before.viewRight, c.across) << c.button;
        EXPECT_EQ(world().viewTop != before.viewTop && world().viewBottom != before.viewBottom, c.down) << c.button;
    }
    double width = world().viewRight - world().viewLeft;
    for (int i = 0; i < 50; ++i) {
        form->zoomOutButtonClick();
        const double wider = world().viewRight - world().viewLeft;
        ASSERT_GT(wider, width) << "press " << i;
        width = wider;
    }
}

TEST_F(CommandTest, EndlessZoomingKeepsTheViewOrderedAndFinite)
{
    for (int i = 0; i < 400; ++i) {
        form->zoominButtonClick();
        ASSERT_LT(world().viewLeft, world().viewRight) << "press " << i;
        ASSERT_LT(world().viewTop, world().viewBottom) << "press " << i;
    }
    world().Reset();
    for (int i = 0; i < 5000; ++i) {
        i % 2 ? form->zoomOutButtonClick() : form->goraButtonClick();
        ASSERT_TRUE(std::isfinite(world().viewTop) && std::isfinite(world().viewBottom)) << "press " << i;
        ASSERT_LT(world().viewTop, world().viewBottom) << "press " << i;
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(Shows(Screen(), Black));
}

} // namespace
