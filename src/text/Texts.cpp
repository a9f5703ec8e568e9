/*
 * Holds every shown string as a Russian and English pair, with the helpers that choose one, fill
 * numbered placeholders and name an entry by a stable key. Other code indexes the tables by
 * position, and TextKey finds an entry by its address among a fixed list of tables, giving keys
 * such as 'file.3'.
 */
#include "text/Texts.h"

#include <cstdint>
#include <iterator>

// Contact line of the About box: the same in both languages.
#define KW_CONTACT_LINE "\n\n" KILNWISE_CONTACT_WEB "\t\te-mail: " KILNWISE_CONTACT_EMAIL

// Like most log texts here, these begin with a blank, which sits between the time stamp and the
// words on a log line.
const TextPair PortStateTexts[6] = {
    {" не открыт", " can't be open"},
    {" открыт", " open"},
    {" не определено состояние", " status not specified"},
    {" определено состояние", " status specified"},
    {" не настроен", " status not set"},
    {" настроен", " status set"},
};

const TextPair HidOpenedText[1] = {
    {" HID-устройство открыто.", " HID-device opened."},
};

const TextPair FileTexts[7] = {
    {" Файл '", " File '"},
    {"' содержит ", "' content "},
    {" байт", " bytes"},
    {" Файл прочитан не верно", " Incorrect file reading"},
    {" Не возможно прочитать файл", " File unreadable"},
    {" Необходимо загрузить HEX файл", " HEX-file loading necessary"},
    {" Файл слишком велик (больше 2 МБ): прошивки такого размера не бывает",
     " File too large (over 2 MB): no firmware is that large"},
};

const TextPair TransferTexts[3] = {
    {" Данные не переданы. ", " Data not sent. "},
    {" Данные успешно переданы", " Data sending succeeded"},
    {" Начало передачи данных...", " Start sending data..."},
};

// The count comes from the header, so an entry beyond it fails to compile.
const TextPair SessionTexts[kSessionTextCount] = {
    {" Загрузчик ответил ')' до конца прошивки", " The bootloader answered ')' before the end of the image"},
    {" Контроллер перезапустился до конца прошивки", " The controller restarted before the end of the image"},
    {" Выберите контроллер: печь или пульт", " Choose the controller: furnace or console"},
    {" Контроллер не подключён: выберите порт или подключите USB", " No controller connected: choose the port or plug in USB"},
    {" Порт не отвечает: выберите порт снова", " The port stopped answering: choose the port again"},
};

const TextPair DeviceTexts[9] = {
    {" Пульт готов к прошивке", " Console ready for programming"},
    {" Печь готова к прошивке", " Furnace ready for programming"},
    {" Программирование пульта завершено", " Console programming completed"},
    {" Программирование печи завершено", " Furnace programming completed"},
    {" Ошибка CRC! Перевключить питание", " CRC Error! Repower"},
    {" Стирание программы пульта...", " Console program erase..."},
    {" Стирание программы печи...", " Furnace program erase..."},
    {" Начало новой программы", " New program start"},
    {" Ошибка идентификации! Повторите попытку.", " Identify Error! Try Again."},
};

const TextPair MenuTexts[9] = {
    {"Файл", "File"},
    {"Открыть...", "Open..."},
    {"Выход", "Exit"},
    {"Действие", "Action"},
    {"Прошивка", "Programming"},
    {"Язык", "Language"},
    {"Помощь", "Help"},
    {"О программе", "About programm"},
    {"Сброс", "Reset"},
};

const TextPair FormTexts[9] = {
    {"Программировать контроллер", "Controller programming"},
    {"пульта", "console"},
    {"печи", "furnace"},
    {"Загрузка", "Loading"},
    {"Прошивка", "Programming"},
    {"Выбор порта", "COM-port set"},
    {" Выберите порт соединения!", " Set communication port!"},
    {"Сообщения:", "Messages:"},
    {"Выход", "Quit"},
};

// The second entry is the same in both languages; AboutText appends it after the version line.
const TextPair AboutTexts[2] = {
    {"Программа 'Kilnwise' позволяет программировать контроллеры печи и пульта.\nВерсия:",
     "'Kilnwise' allows programming of furnace and console controllers.\nVersion:"},
    {KW_CONTACT_LINE, KW_CONTACT_LINE},
};

const TextPair CancelTexts[1] = {
    {"Процесс программирования ещё не завершён!\n\nВы действительно хотите остановить процесс?",
     "Programming is not finished yet!\n\nDo you really want to cancel?"},
};

// Entries 2, 5, 6 and 7 also serve AccessibleName as the names of the port box, firmware view, log
// and reset button.
const TextPair HintTexts[8] = {
    {"Загрузить прошивку", "Load program"},
    {"Прошить устройство", "Programming device"},
    {"Выбор порта соединения", "Communication port setting"},
    {"Программирование пульта", "Console programming"},
    {"Программирование печи", "Furnace programming"},
    {"Файл прошивки", "Programmable file"},
    {"Окно сообщений", "Message window"},
    {"Сброс контроллера", "Reset controller"},
};

// Names for the byte counter and the percentage bar, which show no caption.
const TextPair AccessibleTexts[2] = {
    {"Передано байт", "Bytes sent"},
    {"Ход программирования", "Progress"},
};

// Patterns for FormatText; the three 'record' and three 'data byte' forms follow Russian's three
// plural forms, which English fills with singular and plural.
const TextPair CheckTexts[kCheckTextCount] = {
    {" Файл проверен: %1, %2%3", " File checked: %1, %2%3"},
    {"%1 запись", "%1 record"},
    {"%1 записи", "%1 records"},
    {"%1 записей", "%1 records"},
    {"%1 байт данных", "%1 data byte"},
    {"%1 байта данных", "%1 data bytes"},
    {"%1 байт данных", "%1 data bytes"},
    {" Файл повреждён: строка %1, %2", " File damaged: line %1, %2"},
    {"запись не начинается с двоеточия", "no colon at the start of the record"},
    {"'%1' — не шестнадцатеричная цифра", "'%1' is not a hex digit"},
    {"байт %1 — не шестнадцатеричная цифра", "byte %1 is not a hex digit"},
    {"нечётное число шестнадцатеричных цифр", "odd number of hex digits"},
    {"запись слишком короткая", "record too short"},
    {"длина записи: ожидалась %1, найдена %2", "byte count %1 expected, %2 found"},
    {"контрольная сумма: ожидалась %1, найдена %2", "checksum %1 expected, %2 found"},
    {"неизвестный тип записи %1", "unknown record type %1"},
    {"запись типа %1: длина ожидалась %2, найдена %3",
     "record type %1: byte count %2 expected, %3 found"},
    {"нет записи конца файла", "no end-of-file record"},
    {"текст после записи конца файла", "text after the end-of-file record"},
    {"адрес %1 записан дважды", "address %1 written twice"},
    {"нет данных", "no data"},
    {"Загруженный файл прошивки повреждён (см. сообщения).\n\n"
     "Всё равно стереть программу контроллера и прошить его этим файлом?",
     "The loaded firmware file is damaged (see the messages).\n\n"
     "Erase the controller anyway and program it with this file?"},
    {"Файл повреждён", "File damaged"},
};

// Any language other than 1 gets Russian, so 0, 2 or an unknown value all read Russian.
std::string TextIn(const TextPair& entry, unsigned language) {
  return language == 1 ? entry.en : entry.ru;
}

// Arguments are inserted as they are and never scanned again, so a '%1' inside an argument stays
// literal; e.g. the pattern '%1 of %2' with the single argument '3' gives '3 of %2'.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Only a '%' followed by a digit 1 to 9 is a placeholder, so '%0', '%%' and a '%' at the end
    // are copied as written.
    if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (n < args.size()) {
        // Skips the digit after the '%' as well.
        out += *(args.begin() + n);
        ++i;
        continue;
      }
    }
    // A placeholder numbered beyond the arguments falls through to here and stays in the output.
    out += c;
  }
  return out;
}

// Compares addresses, not text, so equal texts in two places still get distinct keys; e.g.
// &DeviceTexts[4] in the 'device' table gives 'device.4'. An entry outside the table gives an
// empty key.
std::string TextKeyIn(const TextPair* entry, const TextPair* table, std::size_t count, const char* prefix) {
  for (std::size_t i = 0; i < count; ++i) {
    if (entry == &table[i]) return std::string(prefix) + "." + std::to_string(i);
  }
  return {};
}

// Menus, form captions, hints, About and accessible names are not listed, so their entries get an
// empty key, as does any pointer outside every table.
std::string TextKey(const TextPair* entry) {
  struct Table {
    const TextPair* entries;
    std::size_t count;
    const char* name;
  };
  // The names stay as they are once given; a new entry goes at a table's end.
  const Table tables[] = {
      {PortStateTexts, std::size(PortStateTexts), "port_state"},
      {HidOpenedText, std::size(HidOpenedText), "hid_opened"},
      {FileTexts, std::size(FileTexts), "file"},
      {TransferTexts, std::size(TransferTexts), "transfer"},
      {DeviceTexts, std::size(DeviceTexts), "device"},
      {CancelTexts, std::size(CancelTexts), "cancel"},
      {CheckTexts, std::size(CheckTexts), "check"},
      {SessionTexts, std::size(SessionTexts), "session"},
  };
  // The arrays are distinct, so at most one table holds the address and the order of search does
  // not change the key.
  for (const Table& t : tables) {
    std::string key = TextKeyIn(entry, t.entries, t.count, t.name);
    if (!key.empty()) return key;
  }
  return {};
}
