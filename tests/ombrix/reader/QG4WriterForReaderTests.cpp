// The container's lossless QG4 test writer, built into this program for the QG4 files the
// reader tests open.
#include "../container/QG4TestWriter.cpp"
