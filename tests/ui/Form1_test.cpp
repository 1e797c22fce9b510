/*
 * Tests the Qt main form: its caption and labels, its fixed size, that it paints visible text,
 * what its button and a close do, and how server text bytes are converted.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "ui/Form1.h"

namespace kel {
namespace {

// QApplication keeps references to argc and argv, so they live at namespace scope and outlast the
// application.
int argc = 1;
char name[] = "kel_ui_tests";
char* argv[] = {name, nullptr};

TEST(Form1, ShowsItsLabelsAndRendersAtItsFixedSize) {
  QApplication application(argc, argv);
  bool closed = false;
  Form1 form([&] { closed = true; });
  form.SetCaption("Kel-morant_2.81");
  form.SetListenText("listen:6809");
  form.SetZuluText("zulu14:30:10");
  form.show();
  EXPECT_EQ(form.windowTitle(), QStringLiteral("Kel-morant_2.81"));
  EXPECT_EQ(form.Label2->text(), QStringLiteral("Time Simu:"));
  EXPECT_EQ(form.Label1->text(), QStringLiteral("listen:6809"));
  EXPECT_EQ(form.Label_zulu->text(), QStringLiteral("zulu14:30:10"));
  EXPECT_EQ(form.Button1->text(), QStringLiteral("X"));
  EXPECT_TRUE(form.Button1->font().bold());
  EXPECT_EQ(form.size(), QSize(227, 82));
  const QImage image = form.grab().toImage();
  ASSERT_FALSE(image.isNull());
  // The labels put dark pixels on the light background.
  bool inked = false;
  for (int y = 0; y < image.height() && !inked; ++y) {
    // qGray runs from 0 to 255, and below 100 counts as dark.
    for (int x = 0; x < image.width() && !inked; ++x) inked = qGray(image.pixel(x, y)) < 100;
  }
  EXPECT_TRUE(inked);

  // Button1 minimizes the form rather than closing it, so the close callback runs only at close().
  form.Button1->click();
  EXPECT_TRUE(form.isMinimized());
  EXPECT_FALSE(closed);
  form.close();
  EXPECT_TRUE(closed);
}

TEST(Form1, ServerTextsKeepTheirAccentedBytes) {
  // The bytes 0xE9 and 0xB0 map to é and ° as in Latin-1.
  EXPECT_EQ(FromServerText("ferm\xE9 \xB0"), QString::fromUtf8("ferm\u00e9 \u00b0"));
}

}  // namespace
}  // namespace kel
