#include "text/Texts.h"

#include <cstdint>

// Contact line of the About box: the same in both languages.
#define KW_CONTACT_LINE "\n\n" KILNWISE_CONTACT_WEB "\t\te-mail: " KILNWISE_CONTACT_EMAIL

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

const TextPair FileTexts[6] = {
    {" Файл '", " File '"},
    {"' содержит ", "' content "},
    {" байт", " bytes"},
    {" Файл прочитан не верно", " Incorrect file reading"},
    {" Не возможно прочитать файл", " File unreadable"},
    {" Необходимо загрузить HEX файл", " HEX-file loading necessary"},
};

const TextPair TransferTexts[3] = {
    {" Данные не переданы. ", " Data not sent. "},
    {" Данные успешно переданы", " Data sending succeeded"},
    {" Начало передачи данных...", " Start sending data..."},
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

const TextPair AboutTexts[2] = {
    {"Программа 'Kilnwise' позволяет программировать контроллеры печи и пульта.\nВерсия:",
     "'Kilnwise' allows programming of furnace and console controllers.\nVersion:"},
    {KW_CONTACT_LINE, KW_CONTACT_LINE},
};

const TextPair CancelTexts[1] = {
    {"Процесс программирования ещё не завершён!\n\nВы действительно хотите остановить процесс?",
     "Programming is not finished yet!\n\nDo you really want to cancel?"},
};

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

std::string TextIn(const TextPair& entry, unsigned language) {
  return language == 1 ? entry.en : entry.ru;
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const std::size_t n = static_cast<std::size_t>(pattern[i + 1] - '1');
      if (n < args.size()) {
        out += *(args.begin() + n);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
