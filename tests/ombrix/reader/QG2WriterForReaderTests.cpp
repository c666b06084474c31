// The QG2 test writer, built into this program for the files the reader tests open.
#include "qg2/QG2TestWriter.cpp"
