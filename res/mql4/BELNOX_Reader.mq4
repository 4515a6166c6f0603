//+------------------------------------------------------------------+
//| BELNOX_Reader.mq4                                                |
//| Reads the up and down arrow buffers of another indicator and     |
//| writes one signal file per signal into the terminals' shared     |
//| files folder (Common\Files\KAVO_API), where BELNOX picks it up.  |
//|                                                                  |
//| File: sig_<GMT seconds>_<ChartID>_<4-digit sequence>.txt, ASCII, |
//|   line 1  signal time (seconds since 1970, GMT)                  |
//|   line 2  <signal name>:<SYMBOL> High|Low 15sec                  |
//|   line 3  from=<terminal>|<trade server>|<indicator>             |
//| The duration written is a placeholder: BELNOX trades the         |
//| duration set for the signal in its own settings.                 |
//+------------------------------------------------------------------+
#property copyright "BELNOX"
#property version   "1.00"
#property description "お使いのインジの矢印を読んで、BELNOX へ合図ファイルを渡します。"
#property strict
#property indicator_chart_window

input string InpName       = "MyIndi"; // シグナル名（BELNOX の一覧に出る名前。半角の英字・数字・「_」）
input string InpIndicator  = "";       // 対象インジ名（.ex4 を除いたファイル名）
input int    InpUpBuffer   = 0;        // 上（買い）の矢印が入る番号（データウィンドウで左から 0, 1, 2 …）
input int    InpDownBuffer = 1;        // 下（売り）の矢印が入る番号
input string InpSymbols    = "";       // 監視する通貨ペア（空ならこのチャートの通貨ペア。カンマ区切り）
input bool   InpOnClose    = true;     // 足が確定してから出す（false: 足の途中でも矢印が出たら出す）
input bool   InpOncePerBar = true;     // 1本の足で合図は1回まで
input int    InpQuietBars  = 0;        // 合図のあと、この本数の足は合図を出さない

#define SPOOL    "KAVO_API"
#define DURATION "15sec"
#define LAST_SEQ 9999

string ASSETS[21] = {"AUDJPY", "AUDUSD", "BTCJPY", "CADJPY", "CHFJPY", "ETHJPY", "ETHUSD",
                     "EURAUD", "EURGBP", "EURJPY", "EURUSD", "GBPAUD", "GBPJPY", "GBPUSD",
                     "NZDJPY", "NZDUSD", "USDCAD", "USDCHF", "USDJPY", "XAUUSD", "XBTUSD"};

string   g_sym[];       // terminal symbol names watched
string   g_bare[];      // broker asset codes written into the files
bool     g_primed[];    // what was already on the chart at start is never sent
datetime g_checked[];   // last closed bar looked at (InpOnClose)
datetime g_openBar[];   // forming bar looked at (not InpOnClose)
int      g_openSide[];  // side last seen on that forming bar
datetime g_lastBar[];   // bar of the last signal sent
string   g_problem = "";  // settings that keep the reader from working, shown on the chart
string   g_status  = "";
string   g_shown   = "";
bool     g_ready   = false;
long     g_lastSec = 0;
int      g_lastSeq = 0;

//--- broker asset code of a terminal symbol ("USDJPYm", "USDJPY.r", "mEURUSD" → USDJPY, EURUSD)
string Bare(string symbol)
{
   string s = symbol;
   StringToUpper(s);
   StringReplace(s, ".", "");
   StringReplace(s, "_", "");
   for(int i = 0; i < ArraySize(ASSETS); i++)
      if(s == ASSETS[i]) return ASSETS[i];
   for(int i = 0; i < ArraySize(ASSETS); i++)
      if(StringFind(s, ASSETS[i]) >= 0) return ASSETS[i];
   return "";
}

//--- the terminal's own name for a symbol the user wrote (with or without the broker's suffix)
string Resolve(string item)
{
   if(SymbolSelect(item, true)) return item;
   string want = Bare(item);
   if(want == "") return "";
   for(int k = 0; k < SymbolsTotal(false); k++)
   {
      string s = SymbolName(k, false);
      if(Bare(s) == want && SymbolSelect(s, true)) return s;
   }
   return "";
}

//--- signal files are ASCII: other characters become "?" (or are dropped with drop = true)
string Ascii(string text, bool drop)
{
   string out = "";
   for(int i = 0; i < StringLen(text); i++)
   {
      ushort c = StringGetCharacter(text, i);
      if(c >= 32 && c < 127) out += ShortToString(c);
      else if(!drop) out += "?";
   }
   return out;
}

//--- a signal name BELNOX can read: ASCII letters, digits and "_" only
bool NameOk(string name)
{
   if(name == "") return false;
   for(int i = 0; i < StringLen(name); i++)
   {
      ushort c = StringGetCharacter(name, i);
      bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                c == '_';
      if(!ok) return false;
   }
   return true;
}

string Field(string text)
{
   string s = Ascii(text, true);
   StringReplace(s, "|", "/");
   return s;
}

void AddSymbol(string symbol)
{
   string bare = Bare(symbol);
   if(bare == "")
   {
      g_problem += "★" + symbol + " は BELNOX で取引できる通貨ペアではありません\n";
      return;
   }
   for(int i = 0; i < ArraySize(g_sym); i++)
      if(g_sym[i] == symbol) return;
   int n = ArraySize(g_sym) + 1;
   ArrayResize(g_sym, n);
   ArrayResize(g_bare, n);
   ArrayResize(g_primed, n);
   ArrayResize(g_checked, n);
   ArrayResize(g_openBar, n);
   ArrayResize(g_openSide, n);
   ArrayResize(g_lastBar, n);
   g_sym[n - 1] = symbol;
   g_bare[n - 1] = bare;
   g_primed[n - 1] = false;
   g_checked[n - 1] = 0;
   g_openBar[n - 1] = 0;
   g_openSide[n - 1] = 0;
   g_lastBar[n - 1] = 0;
}

int OnInit()
{
   g_problem = "";
   g_ready = true;
   ArrayResize(g_sym, 0);
   string name = StringTrimRight(StringTrimLeft(InpName));
   if(!NameOk(name))
   {
      g_problem += "★シグナル名は半角の英字・数字・「_」で入れてください\n";
      g_ready = false;
   }
   if(StringTrimRight(StringTrimLeft(InpIndicator)) == "")
   {
      g_problem += "★対象インジ名を入れてください\n";
      g_ready = false;
   }

   string list = InpSymbols;
   StringReplace(list, "、", ",");
   StringReplace(list, "，", ",");
   string items[];
   int n = StringSplit(list, StringGetCharacter(",", 0), items);
   for(int i = 0; i < n; i++)
   {
      string item = StringTrimRight(StringTrimLeft(items[i]));
      if(item == "") continue;
      string symbol = Resolve(item);
      if(symbol == "") g_problem += "★" + item + " がこの MT4 にありません\n";
      else AddSymbol(symbol);
   }
   if(ArraySize(g_sym) == 0 && StringTrimRight(StringTrimLeft(InpSymbols)) == "") AddSymbol(Symbol());

   EventSetMillisecondTimer(250);
   Show();
   return INIT_SUCCEEDED;
}

void OnDeinit(const int reason)
{
   EventKillTimer();
   Comment("");
   g_shown = "";
}

void Show()
{
   string watched = "";
   for(int i = 0; i < ArraySize(g_sym); i++) watched += (i > 0 ? ", " : "") + g_bare[i];
   string text = InpIndicator + " のシグナルを " + InpName + " として監視中（" + watched + "）\n";
   text += g_problem + g_status;
   if(text == g_shown) return;
   g_shown = text;
   Comment(text);
}

bool HasArrow(double v)
{
   return v != EMPTY_VALUE && v != 0.0;
}

//--- one signal file, complete before it gets its name, never replacing another file
bool Emit(int i, int side)
{
   long t = (long)TimeGMT();
   string body = IntegerToString(t) + "\r\n" +
                 Ascii(StringTrimRight(StringTrimLeft(InpName)), false) + ":" + g_bare[i] +
                 (side > 0 ? " High " : " Low ") + DURATION + "\r\n" +
                 "from=" + Field(TerminalInfoString(TERMINAL_NAME)) + "|" + Field(AccountServer()) +
                 "|" + Field(InpIndicator) + "\r\n";
   uchar bytes[];
   int len = StringToCharArray(body, bytes, 0, StringLen(body));
   string tmp = SPOOL + "\\belnox_reader_" + IntegerToString(ChartID()) + ".tmp";
   int h = FileOpen(tmp, FILE_WRITE | FILE_BIN | FILE_COMMON);
   if(h == INVALID_HANDLE)
   {
      g_status = "★合図ファイルを書けません err=" + IntegerToString(GetLastError()) + "\n";
      return false;
   }
   uint written = FileWriteArray(h, bytes, 0, len);
   FileClose(h);
   if((int)written != len)
   {
      FileDelete(tmp, FILE_COMMON);
      g_status = "★合図ファイルを書けません（書き込み途中で失敗）\n";
      return false;
   }
   if(t != g_lastSec)
   {
      g_lastSec = t;
      g_lastSeq = 0;
   }
   int failures = 0;
   for(int n = g_lastSeq + 1; n <= LAST_SEQ && failures < 20; n++)
   {
      string name = "sig_" + IntegerToString(t) + "_" + IntegerToString(ChartID()) + "_" +
                    StringFormat("%04d", n) + ".txt";
      if(FileIsExist(SPOOL + "\\" + name, FILE_COMMON) ||
         FileIsExist(SPOOL + "\\done\\" + name, FILE_COMMON))
         continue;
      if(FileMove(tmp, FILE_COMMON, SPOOL + "\\" + name, FILE_COMMON))
      {
         g_lastSeq = n;
         g_status = "最後の合図: " + TimeToString(TimeLocal(), TIME_DATE | TIME_SECONDS) + " " +
                    g_bare[i] + (side > 0 ? " High" : " Low") + "\n";
         return true;
      }
      failures++;
   }
   FileDelete(tmp, FILE_COMMON);
   g_status = "★合図ファイルの名前を付けられません\n";
   return false;
}

void CheckSymbol(int i)
{
   string sym = g_sym[i];
   int shift = InpOnClose ? 1 : 0;
   datetime bar = iTime(sym, 0, shift);
   if(bar == 0) return;  // history not there yet
   if(InpOnClose && bar == g_checked[i]) return;

   ResetLastError();
   double up = iCustom(sym, 0, InpIndicator, InpUpBuffer, shift);
   double dn = iCustom(sym, 0, InpIndicator, InpDownBuffer, shift);
   int err = GetLastError();
   if(err != 0 && err != 4066)  // 4066: history is being updated, try again
   {
      g_status = "★対象インジを読めません（" + InpIndicator + " err=" + IntegerToString(err) + "）\n";
      return;
   }
   if(err == 4066) return;

   int side = 0;
   bool isUp = HasArrow(up), isDn = HasArrow(dn);
   if(isUp && !isDn) side = 1;
   if(isDn && !isUp) side = -1;  // values in both buffers: the bar is skipped

   if(!g_primed[i])
   {
      // An arrow already on the chart when watching began is not a new signal.
      g_primed[i] = true;
      g_checked[i] = bar;
      g_openBar[i] = bar;
      g_openSide[i] = side;
      return;
   }
   if(InpOnClose) g_checked[i] = bar;
   else
   {
      // A forming bar's arrow may come and go; only a newly seen side counts.
      if(bar != g_openBar[i])
      {
         g_openBar[i] = bar;
         g_openSide[i] = 0;
      }
      if(side == g_openSide[i]) return;
      g_openSide[i] = side;
   }
   if(side == 0) return;
   if(InpOncePerBar && g_lastBar[i] == bar) return;
   if(InpQuietBars > 0 && g_lastBar[i] > 0)
   {
      int since = iBarShift(sym, 0, g_lastBar[i]) - shift;
      if(since >= 0 && since <= InpQuietBars) return;
   }
   if(Emit(i, side)) g_lastBar[i] = bar;
}

void Check()
{
   if(!g_ready) return;
   for(int i = 0; i < ArraySize(g_sym); i++) CheckSymbol(i);
   Show();
}

void OnTimer()
{
   Check();
}

int OnCalculate(const int rates_total, const int prev_calculated, const datetime &time[],
                const double &open[], const double &high[], const double &low[],
                const double &close[], const long &tick_volume[], const long &volume[],
                const int &spread[])
{
   Check();
   return rates_total;
}
