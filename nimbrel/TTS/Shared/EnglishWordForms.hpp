#pragma once

#include <string>
#include <string_view>

namespace nimbrel::EnglishWordForms {

// Reads aloud the written forms made of letters that number rules never see,
// as people say them: roman numerals after a ruler's name or a title ("Henry
// VIII", the eighth) or after a given name, an initial and a surname ("Joel
// N. Weber II", the second), after a word that numbers what follows ("World War II",
// "Chapter IV": two, four) or after any other name ("Rocky II", "Super Bowl
// LVIII": two, fifty eight; also inside quotation marks, "“Rocky II”"), and the abbreviations of titles, streets and
// places, weekdays, chapters and sections, references and Latin ("Dr.",
// "St.", "Ave.", "Mt.", "Mon.", "Ch. 3", "Sec. 4", "Fig. 3", "p. 42", "pg. 102", "etc.",
// "e.g.", "vs.", "No. 5", "Mon.-Fri.", a month with no day: "in Sept."),
// weekdays without their full stop before a date ("Fri 7 Feb"), firms,
// offices and rooms ("Corp.", "Ltd.", "Dept.", "Apt.", "Rm. 210", "ext.
// 4402", "approx.", "v."), notes of calls and deals ("Est.", "excl.",
// "incl.", "Max.", "Ref.", "Mgr.", "qty", "mtg"), units of time written short
// ("wk 48", "a 3-yr term", "3 mo. free"), a rank in a job title ("Jr.
// analyst", "Sr. Mgr."), chat shorthand ("pls", "w/", "w/o", "@", "thx")
// and rates of change ("YoY"), rates written short ("p/m"), "Attn:", a
// floor ("2nd fl."), an extension ("ext 12"), signs said as words ("C++",
// "→" to, "≈ 14" about, "< 12" less than, "salary + equity" plus), a ratio
// of initials ("LTV:CAC"), a range of months ("Apr–Jun"), "M–F", a model's
// mark ("Mk II"), a room without its full stop ("Rm 4"), "WWII", a numeral before "century" (the twelfth), and hashtags
// ("#MondayMotivation": hash tag Monday Motivation; "#1", "#B12": number). "St." and "Dr." are read by their place:
// saint or doctor before a name, street or drive after one. An abbreviation's
// full stop goes with it unless it also ends the sentence, and is not said
// before the sentence's "?" or "!" ("Is it Fri.?"); one opening a
// sentence keeps its capital ("Vol. 15": Volume). A numeral after a name in
// a bracket is read as without it ("(Paris VI)"); a capital and its full stop
// before a surname is an initial ("Andrey V. Sorokin"). Also "St.Petersburg",
// "eg." and "ie.", "Pkwy", "Hwy", "no.4", "and/or", a month written short before a year
// ("Sep 1989"), and "©" said "copyright" (once, after the word). Marks no
// reader says are dropped: emphasis ("*down*", "_very_"), a bullet "*" before
// a capitalised word, "→" opening a line; words joined by a slash are said
// one after the other ("TCP/IP"), and initials with full stops inside a
// sentence letter by letter ("the C.I.A. is": C I A). Ordinary words
// ("I", "mix", "civil") stay as written, and everything outside the forms
// read comes back byte for byte. Any thread may call it.
std::string read(std::string_view text);

}  // namespace nimbrel::EnglishWordForms
