#include "platform/widgets/Application.h"
#include "platform/gui/Exceptions.h"

#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstFullStopWithTheRestInLowerCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/zarvena", "zarvena"},
        {"/opt/ZARVENA.EXE", "Zarvena"},
        {"/home/ola/Zarvena.1.2", "Zarvena"},
        {"my.prog", "my"},
        {"/weird.dir/SiMuLaTor", "Simulator"},
        {"/tmp/.hidden", ""},
        {"/tmp/ŻÓŁW.bin", "Żółw"},
        {"zarvena_core_tests", "zarvena_core_tests"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(ApplicationTitle(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
}

TEST(ErrorReportText, AppendsAFullStopAfterCharactersAboveIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"'abc' is not a valid floating point value", "'abc' is not a valid floating point value."},
        {"", ""},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"f(x)", "f(x)"},
        {"a-", "a-"},       // '-' is below '.'
        {"a/", "a/."},      // '/' is above '.'
        {"1", "1."},
        {"trailing ", "trailing "},
        {"zażółć", "zażółć."},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(ErrorReportText(QString::fromUtf8(message)), QString::fromUtf8(text)) << message;
}

// An application object whose reports are recorded instead of shown.
class GuardTest : public ::testing::Test {
protected:
    GuardTest() : application("/usr/bin/zarvena")
    {
        application.ReportSink = [this](const QString& caption, const QString& text) {
            reports.push_back({caption, text});
            reportingDuringReport = application.Reporting();
        };
    }

    TApplication application;
    std::vector<std::pair<QString, QString>> reports;
    bool reportingDuringReport = false;
};

TEST_F(GuardTest, ASuccessfulActionReportsNothing)
{
    int runs = 0;
    EXPECT_TRUE(application.Guard([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(Application, &application);
}

TEST_F(GuardTest, AnExceptionIsReportedWithTheTitleAsCaption)
{
    bool after = false;
    EXPECT_FALSE(application.Guard([&] {
        throw EConvertError("'x' is not a valid floating point value");
        after = true;
    }));
    EXPECT_FALSE(after);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "zarvena");
    EXPECT_EQ(reports[0].second, "'x' is not a valid floating point value.");
    EXPECT_TRUE(reportingDuringReport);
    EXPECT_FALSE(application.Reporting());
}

TEST_F(GuardTest, ForeignExceptionsAreReportedToo)
{
    application.Guard([] { throw std::runtime_error("disk on fire"); });
    application.Guard([] { throw 42; });
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].second, "disk on fire.");
    EXPECT_EQ(reports[1].second, "Unknown error.");
}

TEST_F(GuardTest, AFailedStartUpIsReportedAndEndsWithANonZeroCode)
{
    const int code = application.Run([]() -> QWidget* { throw EOutOfResources("Out of system resources"); });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, "Out of system resources.");
}

TEST_F(GuardTest, ClosingTheMainWindowEndsWithCodeZero)
{
    const int code = application.Run([] {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(50, window, &QWidget::close);
        return window;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reports.empty());
}

} // namespace
