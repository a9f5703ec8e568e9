// Demo mode: the simulated controller's port comes first in the list, the sample file is
// offered, and the sample programs the simulated controller, twice in a row.
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "app/Demo.h"
#include "support/WindowFixture.h"

class DemoTest : public WindowFixture {
 protected:
  // The demo's simulator here takes bytes as fast as they come: so may the line.
  void Customize(TForm1Setup& s) override { s.session.lineBytesPerSecond = 1e9; }
};

TEST_F(DemoTest, SamplePortAndAWholeRun) {
  Demo demo(/*paced=*/false, /*lineBytesPerSecond=*/1e9);  // the window's line, as fast
  QString error;
  ASSERT_TRUE(demo.Start(&error, [] { return std::vector<std::string>{}; })) << error.toStdString();
  demo.Prepare(*form);
  const QString sample = demo.SampleFile();
  ASSERT_TRUE(QFileInfo::exists(sample)) << sample.toStdString();
  EXPECT_EQ(QFileInfo(form->OpenDialog1->directory().path()).canonicalFilePath(),
            QFileInfo(sample).canonicalPath());

  form->ComboBox1DropDown();
  ASSERT_EQ(form->ComboBox1->count(), 1);
  EXPECT_EQ(form->ComboBox1->itemText(0), demo.PortPath());

  Load(sample);
  form->ComboBox1->setCurrentIndex(0);
  form->ComboBox1Change();
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000));
  form->Button1Click();
  ASSERT_TRUE(RunUntil([&] { return LogTexts().contains(QStringLiteral(" Программирование печи завершено")); }, 10000))
      << LogTexts().join('|').toStdString();
  EXPECT_TRUE(LogTexts().contains(QStringLiteral(" Данные успешно переданы")));

  // Again, as the README tells: the completion cleared the target choice and the controller
  // restarted into its bootloader; choosing the target again brings its announcement, and the
  // programming button comes back.
  const QString completed = QStringLiteral(" Программирование печи завершено");
  EXPECT_FALSE(form->RadioButton2->isChecked());
  form->RadioButton2->click();
  ASSERT_TRUE(RunUntil([&] { return form->Button1->isEnabled(); }, 5000)) << LogTexts().join('|').toStdString();
  EXPECT_EQ(LogTexts().count(QStringLiteral(" btldrpch v2.0")), 2);
  form->Button1Click();
  ASSERT_TRUE(RunUntil([&] { return LogTexts().count(completed) == 2; }, 10000))
      << LogTexts().join('|').toStdString();
}
