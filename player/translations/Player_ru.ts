<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU" sourcelanguage="en_US">
<context>
    <name>QAbstractConfigurationPanel</name>
    <message>
        <source>Apply</source>
        <translation>Применить</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
</context>
<context>
    <name>QCustomCalendar</name>
    <message>
        <source>January|February|March|April|May|June|July|August|September|October|November|December</source>
        <translation>Январь|Февраль|Март|Апрель|Май|Июнь|Июль|Август|Сентябрь|Октябрь|Ноябрь|Декабрь</translation>
    </message>
    <message>
        <source>Mon|Tue|Wed|Thu|Fri|Sat|Sun</source>
        <translation>Пн|Вт|Ср|Чт|Пт|Сб|Вс</translation>
    </message>
</context>
<context>
    <name>QExportControlPanel</name>
    <message>
        <source>Export</source>
        <translation>Экспорт</translation>
    </message>
    <message>
        <source>All tasks</source>
        <translation>Все задания</translation>
    </message>
    <message>
        <source>Current task</source>
        <translation>Текущее задание</translation>
    </message>
</context>
<context>
    <name>QExportTaskSettingsPanel</name>
    <message>
        <source>Name prefix of the exported file:</source>
        <translation>Префикс имени экспортируемого файла:</translation>
    </message>
</context>
<context>
    <name>QFileSourceTargetWidget</name>
    <message>
        <source>All video files(*._* *.avi *.mkv *.mp4 *.asf *.flv *.mov);;%1 video files(*._*);;Common video files(*.avi *.mkv *.mp4 *.asf *.flv *.mov)</source>
        <translation>Все видеофайлы(*._* *.avi *.mkv *.mp4 *.asf *.flv *.mov);;Видеофайлы %1(*._*);;Обычные видеофайлы(*.avi *.mkv *.mp4 *.asf *.flv *.mov)</translation>
    </message>
</context>
<context>
    <name>QFolderSourceTargetWidget</name>
    <message>
        <source>Current Selection</source>
        <translation>Текущий выбор</translation>
    </message>
</context>
<context>
    <name>QLocalizer</name>
    <message>
        <source>Lumenview</source>
        <translation>Lumenview</translation>
    </message>
    <message>
        <source>Invalid password!</source>
        <translation>Неверный пароль!</translation>
    </message>
    <message>
        <source>New export task</source>
        <translation>Новое задание экспорта</translation>
    </message>
    <message>
        <source>Print</source>
        <translation>Печать</translation>
    </message>
    <message>
        <source>Enter password:</source>
        <translation>Введите пароль:</translation>
    </message>
    <message>
        <source>Halvik/Sentara</source>
        <translation>Halvik/Sentara</translation>
    </message>
    <message>
        <source>Allowed options</source>
        <translation>Допустимые параметры</translation>
    </message>
    <message>
        <source>this help message</source>
        <translation>эта справка</translation>
    </message>
    <message>
        <source>file or folder to play or export</source>
        <translation>файл или папка для воспроизведения или экспорта</translation>
    </message>
    <message>
        <source>channels to play or export</source>
        <translation>каналы для воспроизведения или экспорта</translation>
    </message>
    <message>
        <source>destination for export or frame</source>
        <translation>место сохранения экспорта или кадра</translation>
    </message>
    <message>
        <source>export start time</source>
        <translation>время начала экспорта</translation>
    </message>
    <message>
        <source>export stop time</source>
        <translation>время окончания экспорта</translation>
    </message>
    <message>
        <source>frame time</source>
        <translation>время кадра</translation>
    </message>
    <message>
        <source>show topmost</source>
        <translation>поверх всех окон</translation>
    </message>
    <message>
        <source>single application instance</source>
        <translation>один экземпляр приложения</translation>
    </message>
    <message>
        <source>show titles</source>
        <translation>показывать титры</translation>
    </message>
    <message>
        <source>portable mode</source>
        <translation>переносной режим</translation>
    </message>
    <message>
        <source>test dump</source>
        <translation>тестовый дамп</translation>
    </message>
    <message>
        <source>source exe file to extract</source>
        <translation>исполняемый файл, из которого извлекается видео</translation>
    </message>
    <message>
        <source>extract video from portable exe file</source>
        <translation>извлечь видео из переносного исполняемого файла</translation>
    </message>
    <message>
        <source>Failed to integrate with Windows shell!</source>
        <translation>Не удалось встроиться в оболочку рабочего стола!</translation>
    </message>
    <message>
        <source>%1 video file</source>
        <translation>Видеофайл %1</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Открыть</translation>
    </message>
    <message>
        <source>Play with %1</source>
        <translation>Воспроизвести в %1</translation>
    </message>
    <message>
        <source>No destination</source>
        <translation>Не задано место назначения</translation>
    </message>
    <message>
        <source>Destination folder is the same as the source folder</source>
        <translation>Папка назначения совпадает с папкой источника</translation>
    </message>
    <message>
        <source>Cancelled by user</source>
        <translation>Отменено пользователем</translation>
    </message>
    <message>
        <source>Copy error</source>
        <translation>Ошибка копирования</translation>
    </message>
    <message>
        <source>No video</source>
        <translation>Нет видео</translation>
    </message>
    <message>
        <source>No space</source>
        <translation>Нет места</translation>
    </message>
    <message>
        <source>Error create exported file</source>
        <translation>Ошибка создания экспортируемого файла</translation>
    </message>
    <message>
        <source>Open output file error</source>
        <translation>Ошибка открытия выходного файла</translation>
    </message>
    <message>
        <source>Write header file error</source>
        <translation>Ошибка записи заголовка файла</translation>
    </message>
    <message>
        <source>Write frame error</source>
        <translation>Ошибка записи кадра</translation>
    </message>
    <message>
        <source>Codec</source>
        <translation>Кодек</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>Разрешение</translation>
    </message>
    <message>
        <source>Begin</source>
        <translation>Начало</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Конец</translation>
    </message>
    <message>
        <source>Duration</source>
        <translation>Длительность</translation>
    </message>
    <message>
        <source>h:m:s</source>
        <translation>ч:м:с</translation>
    </message>
</context>
<context>
    <name>QMainWnd</name>
    <message>
        <source>No Direct3D device.</source>
        <translation>Нет устройства Direct3D.</translation>
    </message>
</context>
<context>
    <name>QNavigationPanel</name>
    <message>
        <source>Disk</source>
        <translation>Диск</translation>
    </message>
    <message>
        <source>Folder</source>
        <translation>Папка</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Файл</translation>
    </message>
    <message>
        <source>Video files</source>
        <translation>Видеофайлы</translation>
    </message>
    <message>
        <source>Folder with video:</source>
        <translation>Папка с видео:</translation>
    </message>
    <message>
        <source>File with video:</source>
        <translation>Файл с видео:</translation>
    </message>
    <message>
        <source>Video files:</source>
        <translation>Видеофайлы:</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Обновить</translation>
    </message>
</context>
<context>
    <name>QSettingsPanel</name>
    <message>
        <source>Is debug</source>
        <translation>Отладка</translation>
    </message>
    <message>
        <source>Deinterlacing</source>
        <translation>Устранение чересстрочности</translation>
    </message>
    <message>
        <source>Skip frames</source>
        <translation>Пропуск кадров</translation>
    </message>
    <message>
        <source>Stay on top</source>
        <translation>Поверх всех окон</translation>
    </message>
    <message>
        <source>Single app instance</source>
        <translation>Один экземпляр приложения</translation>
    </message>
    <message>
        <source>Show titles</source>
        <translation>Показывать титры</translation>
    </message>
    <message>
        <source>Remember video source</source>
        <translation>Запоминать источник видео</translation>
    </message>
    <message>
        <source>Antialiasing</source>
        <translation>Сглаживание</translation>
    </message>
    <message>
        <source>Watermark</source>
        <translation>Водяной знак</translation>
    </message>
    <message>
        <source>Show tracks</source>
        <translation>Показывать треки</translation>
    </message>
    <message>
        <source>OpenGL render</source>
        <translation>Отрисовка через OpenGL</translation>
    </message>
    <message>
        <source>Export Folder:</source>
        <translation>Папка экспорта:</translation>
    </message>
    <message>
        <source>Camera:</source>
        <translation>Камера:</translation>
    </message>
    <message>
        <source>Frame buffer for decoding</source>
        <translation>Буфер кадров для декодирования</translation>
    </message>
    <message>
        <source>Title:</source>
        <translation>Титр:</translation>
    </message>
    <message>
        <source>Lens:</source>
        <translation>Объектив:</translation>
    </message>
    <message>
        <source>Position:</source>
        <translation>Положение:</translation>
    </message>
    <message>
        <source>Display:</source>
        <translation>Отображение:</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Нет</translation>
    </message>
    <message>
        <source>Standart fishey lens</source>
        <translation>Стандартный объектив «рыбий глаз»</translation>
    </message>
    <message>
        <source>Auto calibrated</source>
        <translation>Автокалибровка</translation>
    </message>
    <message>
        <source>Ceiling</source>
        <translation>Потолок</translation>
    </message>
    <message>
        <source>Wall</source>
        <translation>Стена</translation>
    </message>
    <message>
        <source>Floor</source>
        <translation>Пол</translation>
    </message>
    <message>
        <source>PTZ</source>
        <translation>PTZ</translation>
    </message>
    <message>
        <source>Perimeter</source>
        <translation>Периметр</translation>
    </message>
    <message>
        <source>Show title</source>
        <translation>Показывать титр</translation>
    </message>
    <message>
        <source>The export folder &quot;%1&quot; cannot be used: %2.</source>
        <translation>Папку экспорта «%1» нельзя использовать: %2.</translation>
    </message>
    <message>
        <source>it cannot be created</source>
        <translation>её нельзя создать</translation>
    </message>
    <message>
        <source>it is not a folder</source>
        <translation>это не папка</translation>
    </message>
    <message>
        <source>it cannot be written</source>
        <translation>в неё нельзя записать</translation>
    </message>
    <message>
        <source>Current Selection</source>
        <translation>Текущий выбор</translation>
    </message>
</context>
<context>
    <name>QVideoItem</name>
    <message>
        <source>Captions:</source>
        <translation>Субтитры:</translation>
    </message>
    <message>
        <source>No caption tracks</source>
        <translation>Нет дорожек субтитров</translation>
    </message>
</context>
</TS>
