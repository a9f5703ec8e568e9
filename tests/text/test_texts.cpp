// The text tables, entry by entry in both languages. Every text is compared whole: a log text that
// loses its leading blank, or a Russian entry that drifts from its English one, fails here by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "text/Texts.h"
#include "support/TextParts.h"

namespace {

// The Russian and English text one table entry must have, listed in the table's own order.
struct Entry {
  const char* ru;
  const char* en;
};

// A text table by name, a pointer to its first entry, its length, and the entries it must equal.
struct Table {
  const char* name;
  const TextPair* texts;
  std::size_t size;
  std::vector<Entry> expected;
};

// The table is taken as a reference to an array, so N is its declared length. An entry added to or
// removed from a table changes N and fails the size check below.
template <std::size_t N>
Table Of(const char* name, const TextPair (&texts)[N], std::vector<Entry> expected) {
  return {name, texts, N, std::move(expected)};
}

// Each text goes through TextIn with kRussian or kEnglish and is compared whole, so a leading
// blank counts: " open" and "open" differ.
TEST(Texts, EveryTableInBothLanguages) {
  const Table tables[] = {
      Of("PortStateTexts", PortStateTexts,
         {{" не открыт", " can't be open"},
          {" открыт", " open"},
          {" не определено состояние", " status not specified"},
          {" определено состояние", " status specified"},
          {" не настроен", " status not set"},
          {" настроен", " status set"}}),
      Of("HidOpenedText", HidOpenedText, {{" HID-устройство открыто.", " HID-device opened."}}),
      Of("FileTexts", FileTexts,
         {{" Файл '", " File '"},
          {"' содержит ", "' content "},
          {" байт", " bytes"},
          {" Файл прочитан не верно", " Incorrect file reading"},
          {" Не возможно прочитать файл", " File unreadable"},
          {" Необходимо загрузить HEX файл", " HEX-file loading necessary"},
          // Ours: the size bound of a firmware file.
          {" Файл слишком велик (больше 2 МБ): прошивки такого размера не бывает",
           " File too large (over 2 MB): no firmware is that large"}}),
      Of("SessionTexts", SessionTexts,
         {{" Загрузчик ответил ')' до конца прошивки", " The bootloader answered ')' before the end of the image"},
          {" Контроллер перезапустился до конца прошивки", " The controller restarted before the end of the image"},
          {" Выберите контроллер: печь или пульт", " Choose the controller: furnace or console"},
          {" Контроллер не подключён: выберите порт или подключите USB",
           " No controller connected: choose the port or plug in USB"},
          {" Порт не отвечает: выберите порт снова", " The port stopped answering: choose the port again"}}),
      Of("TransferTexts", TransferTexts,
         {{" Данные не переданы. ", " Data not sent. "},
          {" Данные успешно переданы", " Data sending succeeded"},
          {" Начало передачи данных...", " Start sending data..."}}),
      Of("DeviceTexts", DeviceTexts,
         {{" Пульт готов к прошивке", " Console ready for programming"},
          {" Печь готова к прошивке", " Furnace ready for programming"},
          {" Программирование пульта завершено", " Console programming completed"},
          {" Программирование печи завершено", " Furnace programming completed"},
          {" Ошибка CRC! Перевключить питание", " CRC Error! Repower"},
          {" Стирание программы пульта...", " Console program erase..."},
          {" Стирание программы печи...", " Furnace program erase..."},
          {" Начало новой программы", " New program start"},
          {" Ошибка идентификации! Повторите попытку.", " Identify Error! Try Again."}}),
      Of("MenuTexts", MenuTexts,
         {{"Файл", "File"},
          {"Открыть...", "Open..."},
          {"Выход", "Exit"},
          {"Действие", "Action"},
          {"Прошивка", "Programming"},
          {"Язык", "Language"},
          {"Помощь", "Help"},
          {"О программе", "About programm"},
          {"Сброс", "Reset"}}),
      Of("FormTexts", FormTexts,
         {{"Программировать контроллер", "Controller programming"},
          {"пульта", "console"},
          {"печи", "furnace"},
          {"Загрузка", "Loading"},
          {"Прошивка", "Programming"},
          {"Выбор порта", "COM-port set"},
          {" Выберите порт соединения!", " Set communication port!"},
          {"Сообщения:", "Messages:"},
          {"Выход", "Quit"}}),
      Of("CancelTexts", CancelTexts,
         {{"Процесс программирования ещё не завершён!\n\nВы действительно хотите остановить процесс?",
           "Programming is not finished yet!\n\nDo you really want to cancel?"}}),
      Of("HintTexts", HintTexts,
         {{"Загрузить прошивку", "Load program"},
          {"Прошить устройство", "Programming device"},
          {"Выбор порта соединения", "Communication port setting"},
          {"Программирование пульта", "Console programming"},
          {"Программирование печи", "Furnace programming"},
          {"Файл прошивки", "Programmable file"},
          {"Окно сообщений", "Message window"},
          {"Сброс контроллера", "Reset controller"}}),
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    // ASSERT_EQ ends the whole test on a size mismatch, before the loop could index past the
    // shorter of the two.
    ASSERT_EQ(t.size, t.expected.size());
    for (std::size_t i = 0; i < t.size; ++i) {
      EXPECT_EQ(TextIn(t.texts[i], kRussian), t.expected[i].ru) << "entry " << i << ", Russian";
      EXPECT_EQ(TextIn(t.texts[i], kEnglish), t.expected[i].en) << "entry " << i << ", English";
    }
  }
}

// The About box: its first entry, and the contact line that is the same in both languages.
TEST(Texts, AboutBox) {
  // The first About entry ends at "Version:" with nothing after it in either language.
  EXPECT_EQ(Txt(AboutTexts, 0, kRussian),
            "Программа 'Kilnwise' позволяет программировать контроллеры печи и пульта.\nВерсия:");
  EXPECT_EQ(Txt(AboutTexts, 0, kEnglish),
            "'Kilnwise' allows programming of furnace and console controllers.\nVersion:");
  // The contact line is built from the KILNWISE_CONTACT_WEB and KILNWISE_CONTACT_EMAIL macros: two
  // newlines, the web text, two tabs, then "e-mail: " and the address. The same string is expected
  // in both languages.
  const std::string contact =
      std::string("\n\n") + KILNWISE_CONTACT_WEB + "\t\te-mail: " + KILNWISE_CONTACT_EMAIL;
  EXPECT_EQ(Txt(AboutTexts, 1, kRussian), contact);
  EXPECT_EQ(Txt(AboutTexts, 1, kEnglish), contact);
}

// Our own log texts begin a line behind the time stamp, like every other log text: with a blank,
// in both languages. The texts that are filled into them do not.
TEST(Texts, OwnLogTextsBeginWithABlank) {
  // Each row refers to an entry of CheckTexts or AccessibleTexts. blank is true for a text that
  // starts a log line behind the stamp, and false for a part that is filled into another text.
  const struct {
    const char* what;
    const TextPair& entry;
    bool blank;
  } cases[] = {
      {"file checked", CheckTexts[kCheckSound], true},
      {"file damaged", CheckTexts[kCheckDamaged], true},
      {"record count", CheckTexts[kCheckRecordsOne], false},
      {"fault", CheckTexts[kCheckNoColon], false},
      {"damaged file question", CheckTexts[kCheckQuestion], false},
      {"bytes sent", AccessibleTexts[0], false},
  };
  for (const auto& c : cases) {
    for (unsigned language : {kRussian, kEnglish}) {
      const std::string text = TextIn(c.entry, language);
      // ASSERT_FALSE guards text[0] against an empty entry and ends the test before the read.
      ASSERT_FALSE(text.empty()) << c.what;
      EXPECT_EQ(text[0] == ' ', c.blank) << c.what << " in language " << language << ": '" << text << "'";
    }
  }
}

}  // namespace

// A placeholder that one language has and the other lacks prints a literal "%2" or loses a value:
// every entry has the same placeholders, as often, in both languages.
TEST(Texts, SamePlaceholdersInBothLanguages) {
  // Whatever kwtest::Placeholders returns for an entry's Russian text must equal what it returns
  // for the English one.
  const auto placeholders = kwtest::Placeholders;
  // A separate local Table: this check needs no expected texts, and std::size takes each count
  // from the array. It also covers AboutTexts, AccessibleTexts and CheckTexts, which the
  // whole-text test above does not list.
  struct Table {
    const char* name;
    const TextPair* entries;
    std::size_t count;
  } tables[] = {
      {"PortStateTexts", PortStateTexts, std::size(PortStateTexts)}, {"HidOpenedText", HidOpenedText, std::size(HidOpenedText)},
      {"FileTexts", FileTexts, std::size(FileTexts)},                {"TransferTexts", TransferTexts, std::size(TransferTexts)},
      {"DeviceTexts", DeviceTexts, std::size(DeviceTexts)},          {"MenuTexts", MenuTexts, std::size(MenuTexts)},
      {"FormTexts", FormTexts, std::size(FormTexts)},                {"AboutTexts", AboutTexts, std::size(AboutTexts)},
      {"CancelTexts", CancelTexts, std::size(CancelTexts)},          {"HintTexts", HintTexts, std::size(HintTexts)},
      {"AccessibleTexts", AccessibleTexts, std::size(AccessibleTexts)}, {"CheckTexts", CheckTexts, std::size(CheckTexts)},
      {"SessionTexts", SessionTexts, std::size(SessionTexts)},
  };
  for (const Table& t : tables) {
    for (std::size_t i = 0; i < t.count; ++i) {
      // On failure the table name and entry index are reported, so the entry that differs between
      // languages is named.
      EXPECT_EQ(placeholders(t.entries[i].ru), placeholders(t.entries[i].en)) << t.name << " entry " << i;
    }
  }
}
