#pragma once
// The program's start-up steps for the crash handler, in this order: install it, then read
// "ShowCrashMessage" and "FullDump" from the product key. The program runs
// RunCrashHandlerStartup before anything else (or the three steps one by one).

void InstallCrashHandlerAtStartup();
void ReadShowCrashMessageAtStartup();
void ReadFullDumpAtStartup();

void RunCrashHandlerStartup();
