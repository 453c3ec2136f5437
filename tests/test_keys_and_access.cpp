/*
 * Sends synthetic key presses to the form's widgets and reads back the texts the form offers to
 * assistive technology. The keyboard tests record the clicks of the push buttons first, then focus
 * a widget, send it a key and look at the recorders of all the buttons, so a press that lands on
 * the wrong button shows as well as a missing one. The accessibility tests query Qt's accessible
 * interface and compare names and descriptions with the expected Polish texts.
 */
#include "support/FormFixture.h"

#include <QAccessible>
#include <QPushButton>
#include <QSignalSpy>

#include <map>
#include <memory>
#include <string>

namespace {

// Every push button of the window, with a recorder of its clicks.
std::map<QPushButton*, std::unique_ptr<QSignalSpy>> SpyOnButtons(QWidget* form)
{
    // The spies sit behind pointers because a QSignalSpy can be neither copied nor
    // default-constructed, which operator[] would need.
    std::map<QPushButton*, std::unique_ptr<QSignalSpy>> spies;
    for (QPushButton* button : form->findChildren<QPushButton*>())
        spies[button] = std::make_unique<QSignalSpy>(button, &QAbstractButton::clicked);
    return spies;
}

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
};
// Enter is the key of the numeric keypad.
const Key PressKeys[] = {
    {Qt::Key_Return, Qt::NoModifier, "Return"},
    {Qt::Key_Enter, Qt::KeypadModifier, "Enter"},
    {Qt::Key_Space, Qt::NoModifier, "Space"},
};

TEST_F(FormTest, EnterReturnAndSpacePressTheFocusedButtonAndOnlyIt)
{
    form->activateWindow();
    const auto spies = SpyOnButtons(form.get());
    // Fixes the number of buttons, so the loops below cannot pass by running over an empty map;
    // adding or removing a button means changing it.
    ASSERT_EQ(spies.size(), 10u);
    for (const auto& [button, spy] : spies) {
        for (const Key& key : PressKeys) {
            button->setFocus();
            QTest::keyClick(button, key.key, key.modifiers);
            for (const auto& [other, otherSpy] : spies)
                EXPECT_EQ(otherSpy->count(), other == button ? 1 : 0)
                    << key.name << " on " << button->objectName().toStdString() << ": "
                    << other->objectName().toStdString();
            // Counts restart after each key; otherwise Enter, sent after Return to the same
            // button, would find 2 clicks instead of 1.
            for (const auto& s : spies)
                s.second->clear();
            // A dialog's default button answers Enter even while another widget has the focus.
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString() << " became the default button";
        }
    }
    // The map is ordered by address, so which button the loop pressed last is not fixed; this
    // makes it the stop button.
    form->stopButton->click();
}

// With Ctrl, Alt or Shift held, Enter and Return are no press: those
// combinations are left to shortcuts.
TEST_F(FormTest, EnterOrReturnWithAModifierPressesNoButton)
{
    form->activateWindow();
    const auto spies = SpyOnButtons(form.get());
    const std::pair<Qt::KeyboardModifier, const char*> modifiers[] = {
        {Qt::ControlModifier, "Ctrl"}, {Qt::AltModifier, "Alt"}, {Qt::ShiftModifier, "Shift"}};
    for (const auto& [button, spy] : spies) {
        // Picks Return and Enter by position, so the order of PressKeys matters here.
        for (const Key& key : {PressKeys[0], PressKeys[1]}) {
            for (const auto& [modifier, modifierName] : modifiers) {
                button->setFocus();
                // The modifier is added to the key's own, so Ctrl with Enter still carries the
                // keypad flag.
                QTest::keyClick(button, key.key, key.modifiers | modifier);
                for (const auto& [other, otherSpy] : spies)
                    EXPECT_EQ(otherSpy->count(), 0) << modifierName << "+" << key.name << " on "
                                                    << button->objectName().toStdString() << " pressed "
                                                    << other->objectName().toStdString();
                for (const auto& s : spies)
                    s.second->clear();
            }
        }
    }
}

// Enter where the focus is not on a button presses nothing: no button is
// the default one.
TEST_F(FormTest, EnterElsewherePressesNoButton)
{
    form->activateWindow();
    const auto spies = SpyOnButtons(form.get());
    for (QWidget* focused : {static_cast<QWidget*>(form->xVeloc), static_cast<QWidget*>(form->yVeloc),
                             static_cast<QWidget*>(form->TrackBar1)}) {
        for (const Key& key : {PressKeys[0], PressKeys[1]}) {
            focused->setFocus();
            QTest::keyClick(focused, key.key, key.modifiers);
        }
    }
    // One check after all six key presses is enough, since the expected total is 0.
    for (const auto& [button, spy] : spies)
        EXPECT_EQ(spy->count(), 0) << button->objectName().toStdString();
    // Catches a key that acts without any button's clicked signal, by adding particles or raising
    // a report.
    EXPECT_EQ(world().count, 0);
    EXPECT_TRUE(reports.empty());
}

// A text of the widget's accessible interface, as assistive technology reads it.
std::string Accessible(QWidget* widget, QAccessible::Text text)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(text).toStdString() : "<no accessible interface>";
}

TEST_F(FormTest, ScreenReadersHearEveryControlByName)
{
    const std::pair<QWidget*, const char*> names[] = {
        {form->TrackBar1, "Predkosc symulacji:"},
        {form->xVeloc, "x:"},
        {form->yVeloc, "y:"},
        {form->WorldBox, "Obszar symulacji"},
        {form->zoominButton, "Przybliż"},
        {form->zoomOutButton, "Oddal"},
        {form->AddButton, "Dodaj pare"},
    };
    // toStdString gives UTF-8, so the literals with Polish letters must be compiled as UTF-8 to
    // match.
    for (const auto& [widget, name] : names)
        EXPECT_EQ(Accessible(widget, QAccessible::Name), name) << widget->objectName().toStdString();
    EXPECT_EQ(Accessible(form->xVeloc, QAccessible::Description), "Początkowa prędkość nowej pary, składowa x");
    EXPECT_EQ(Accessible(form->yVeloc, QAccessible::Description), "Początkowa prędkość nowej pary, składowa y");
    // Whatever takes the focus has a name.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        // Tests one bit, which StrongFocus and WheelFocus also contain; widgets focused by click
        // alone are passed over.
        if (widget->focusPolicy() & Qt::TabFocus) {
            EXPECT_NE(Accessible(widget, QAccessible::Name), "") << widget->objectName().toStdString();
        }
    }
}

// The drawing area's description says how many particles there are, and
// follows every change.
TEST_F(FormTest, TheDrawingAreaDescribesItsParticles)
{
    // Queries anew on each call, so every check sees the current text.
    const auto describe = [&] { return Accessible(form->WorldBox, QAccessible::Description); };
    EXPECT_EQ(describe(), "Liczba cząstek: 0");
    Click(form->AddButton);
    EXPECT_EQ(describe(), "Liczba cząstek: 2");
    Click(form->AddButton);
    Click(form->AddButton);
    EXPECT_EQ(describe(), "Liczba cząstek: 6");
    Click(form->ResetButton);
    EXPECT_EQ(describe(), "Liczba cząstek: 0");
}

} // namespace
