package com.example.deep;

import java.util.List;
/* comment */ public class A {}
