#!/usr/bin/perl
# Walks one tag of a compound index with XBase::Index and prints each entry
# as the key in hex, a tab and the record number, in the index's order.
use strict;
use warnings;
use XBase::Index;

my ($file, $tag) = @ARGV;
die "usage: walk_cdx.pl FILE.cdx TAG\n" unless defined $tag;
my $index = XBase::Index->new($file, tag => $tag, type => 'C')
  or die XBase::Index->errstr;
$index->prepare_select;
while (my ($key, $recno) = $index->fetch) {
  print unpack('H*', $key), "\t", $recno, "\n";
}
