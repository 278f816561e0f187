<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>CSetupLauncherApp</name>
    <message>
        <source>Command line params:
/lang=ru - installer language (base product installer language for default)
/cmd=' ' - command line to pass to msiexec.exe
/? - help window.</source>
        <translation>Параметры командной строки:
/lang=ru - язык инсталлятора (по умолчанию - язык, на котором был запущен инсталлятор базового продукта)
/cmd=' ' - командная строка, которую нужно передать для запуска msiexec.exe
/? - справка.</translation>
    </message>
    <message>
        <source>Please wait while prerequisites will be installed</source>
        <translation>Пожалуйста, подождите, пока система установит необходимые пререквизиты</translation>
    </message>
</context>
</TS>
