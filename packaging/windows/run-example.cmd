@echo off
rem Kestrane on the example: the routing file before, the run, the routing
rem file after. Run it again: the file is up to date and stays as it is.
setlocal
cd /d "%~dp0"
echo ---- route.cfg before:
type route.cfg
"%~dp0..\kestrane.exe" route.cfg NODEX
set status=%ERRORLEVEL%
echo ---- route.cfg after (exit code %status%):
type route.cfg
exit /b %status%
