@echo off
rem Kestrane on the example: what a run would change, the run, and the
rem routing file after it. Run it again: the file is up to date and stays
rem as it is.
setlocal
cd /d "%~dp0"
echo ---- what a run would change (kestrane.exe --dry-run):
"%~dp0..\kestrane.exe" --dry-run route.cfg NODEX
echo ---- the run:
"%~dp0..\kestrane.exe" route.cfg NODEX
set status=%ERRORLEVEL%
echo ---- route.cfg after (exit code %status%):
type route.cfg
exit /b %status%
