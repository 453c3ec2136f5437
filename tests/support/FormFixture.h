#pragma once

#include "platform/widgets/Application.h"
#include "zv.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// A main window on the offscreen platform, with an application object whose
// error reports are recorded instead of shown in a blocking box.
class FormTest : public ::testing::Test {
protected:
    FormTest() : application("/usr/bin/zarvena")
    {
        application.ReportSink = [this](const QString&, const QString& text) { reports.push_back(text); };
        form = std::make_unique<TMainForm>();
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    World& world() { return form->GetWorld(); }

    // What the drawing area shows on screen, background included.
    QImage Screen() { return form->WorldBox->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    void Click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    TApplication application;
    std::vector<QString> reports;
    std::unique_ptr<TMainForm> form;
};
