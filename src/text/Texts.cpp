#include "text/Texts.h"

#include <cstdint>

namespace {
// Contact line of the About box: the same in both languages.
const char16_t* ContactLine() {
  static const QString line = QStringLiteral("\n\n") + QStringLiteral(KILNWISE_CONTACT_WEB) +
                              QStringLiteral("\t\te-mail: ") + QStringLiteral(KILNWISE_CONTACT_EMAIL);
  return reinterpret_cast<const char16_t*>(line.utf16());
}
}  // namespace

const TextPair PortStateTexts[6] = {
    {u" не открыт", u" can't be open"},
    {u" открыт", u" open"},
    {u" не определено состояние", u" status not specified"},
    {u" определено состояние", u" status specified"},
    {u" не настроен", u" status not set"},
    {u" настроен", u" status set"},
};

const TextPair HidOpenedText[1] = {
    {u" HID-устройство открыто.", u" HID-device opened."},
};

const TextPair FileTexts[7] = {
    {u" Файл '", u" File '"},
    {u"' содержит ", u"' content "},
    {u" байт", u" bytes"},
    {u" Файл прочитан не верно", u" Incorrect file reading"},
    {u" Не возможно прочитать файл", u" File unreadable"},
    {u" Необходимо загрузить HEX файл", u" HEX-file loading necessary"},
    {u" Файл слишком велик (4 ГБ и больше)", u" File too large (4 GB or more)"},
};

const TextPair TransferTexts[3] = {
    {u" Данные не переданы. ", u" Data not sent. "},
    {u" Данные успешно переданы", u" Data sending succeeded"},
    {u" Начало передачи данных...", u" Start sending data..."},
};

const TextPair DeviceTexts[9] = {
    {u" Пульт готов к прошивке", u" Console ready for programming"},
    {u" Печь готова к прошивке", u" Furnace ready for programming"},
    {u" Программирование пульта завершено", u" Console programming completed"},
    {u" Программирование печи завершено", u" Furnace programming completed"},
    {u" Ошибка CRC! Перевключить питание", u" CRC Error! Repower"},
    {u" Стирание программы пульта...", u" Console program erase..."},
    {u" Стирание программы печи...", u" Furnace program erase..."},
    {u" Начало новой программы", u" New program start"},
    {u" Ошибка идентификации! Повторите попытку.", u" Identify Error! Try Again."},
};

const TextPair MenuTexts[9] = {
    {u"Файл", u"File"},
    {u"Открыть...", u"Open..."},
    {u"Выход", u"Exit"},
    {u"Действие", u"Action"},
    {u"Прошивка", u"Programming"},
    {u"Язык", u"Language"},
    {u"Помощь", u"Help"},
    {u"О программе", u"About programm"},
    {u"Сброс", u"Reset"},
};

const TextPair FormTexts[9] = {
    {u"Программировать контроллер", u"Controller programming"},
    {u"пульта", u"console"},
    {u"печи", u"furnace"},
    {u"Загрузка", u"Loading"},
    {u"Прошивка", u"Programming"},
    {u"Выбор порта", u"COM-port set"},
    {u" Выберите порт соединения!", u" Set communication port!"},
    {u"Сообщения:", u"Messages:"},
    {u"Выход", u"Quit"},
};

const TextPair AboutTexts[2] = {
    {u"Программа 'Kilnwise' позволяет программировать контроллеры печи и пульта.\nВерсия:",
     u"'Kilnwise' allows programming of furnace and console controllers.\nVersion:"},
    {ContactLine(), ContactLine()},
};

const TextPair CancelTexts[1] = {
    {u"Процесс программирования ещё не завершён!\n\nВы действительно хотите остановить процесс?",
     u"Programming is not finished yet!\n\nDo you really want to cancel?"},
};

const TextPair HintTexts[8] = {
    {u"Загрузить прошивку", u"Load program"},
    {u"Прошить устройство", u"Programming device"},
    {u"Выбор порта соединения", u"Communication port setting"},
    {u"Программирование пульта", u"Console programming"},
    {u"Программирование печи", u"Furnace programming"},
    {u"Файл прошивки", u"Programmable file"},
    {u"Окно сообщений", u"Message window"},
    {u"Сброс контроллера", u"Reset controller"},
};

QString TextIn(const TextPair& entry, unsigned language) {
  return QString::fromUtf16(language == 1 ? entry.en : entry.ru);
}
