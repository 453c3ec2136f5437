// The decimal separator that the velocity fields take from the user's
// environment. CTest runs this test under several locales (see
// CMakeLists.txt) and names the separator each must give; run without one it
// is skipped.

#include "support/FormFixture.h"

#include <QLocale>
#include <cstdlib>

namespace {

using LocaleTest = FormTest;

TEST_F(LocaleTest, TheFieldsTakeTheSeparatorOfTheEnvironment)
{
    const char* expected = std::getenv("ZARVENA_EXPECTED_SEPARATOR");
    if (!expected || !*expected)
        GTEST_SKIP() << "run by CTest under a named locale, with the separator it must give";
    const QString accepted = QStringLiteral("0%1").arg(QLatin1Char(*expected)) + QStringLiteral("5");
    const QString rejected = QStringLiteral("0%1").arg(QLatin1Char(*expected == ',' ? '.' : ',')) + QStringLiteral("5");
    SCOPED_TRACE(QLocale::system().name().toStdString());

    form->xVeloc->setText(accepted);
    form->yVeloc->setText(QStringLiteral(" -2") + QLatin1Char(*expected) + QStringLiteral("5e1 "));
    Click(form->AddButton);
    ASSERT_TRUE(reports.empty()) << reports.front().toStdString();
    ASSERT_EQ(world().count, 2) << accepted.toStdString();
    EXPECT_EQ(world().particles[0].velocity.x, 0.5);
    EXPECT_EQ(world().particles[0].velocity.y, 25.0);

    form->xVeloc->setText(rejected);
    Click(form->AddButton);
    EXPECT_EQ(world().count, 2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], QStringLiteral("'%1' is not a valid floating point value.").arg(rejected));
}

} // namespace
